// A tiny stand-in for Tumblo: a block that hops, shoves and slams as actions arrive, and a
// list of the latest actions with who sent them.
(() => {
  'use strict';

  const canvas = document.getElementById('stage');
  const ctx = canvas.getContext('2d');
  const statusLine = document.getElementById('status');
  const list = document.getElementById('actions');
  const maxListed = 12;
  const floor = canvas.height - 30;
  const block = { x: canvas.width / 2, y: floor, vx: 0, vy: 0, spin: 0, hue: 260 };
  let drawn = '';  // what the stage shows now

  function clamp(value, low, high) {
    const n = Number(value);
    if (!Number.isFinite(n)) return low;
    return Math.min(high, Math.max(low, n));
  }

  function apply(action) {
    switch (action.type) {
      case 'jump':
        block.vy = -Math.sqrt(2 * 0.5 * clamp(action.height, 5, 400)) * clamp(action.count, 1, 3);
        break;
      case 'left':
      case 'right':
        block.vx = (action.type === 'left' ? -1 : 1) * (2 + clamp(action.duration, 1, 2000) / 100);
        break;
      case 'down':
        block.vy = 14;
        break;
      case 'restart':
      case 'reset_save':
        block.x = canvas.width / 2;
        block.y = floor;
        block.vx = block.vy = 0;
        break;
      default:
        block.spin += Math.PI / 2;
    }
    block.hue = (block.hue + 47) % 360;
  }

  function show(action) {
    const item = document.createElement('li');
    const who = document.createElement('span');
    who.className = 'who';
    const display = action._display || {};
    who.textContent = String(display.name || action.username || 'someone');
    item.append(who, ' → ', String(action.type ?? '(no type)'));
    list.prepend(item);
    while (list.children.length > maxListed) list.lastElementChild.remove();
  }

  function step() {
    block.vy += 0.5;
    block.x += block.vx;
    block.y += block.vy;
    block.vx *= 0.95;
    if (block.y > floor) { block.y = floor; block.vy = 0; }
    block.x = clamp(block.x, 20, canvas.width - 20);
    // Drawn only when the picture changes (a block at rest or out of sight above changes
    // nothing): a stage scaled to a large frame and painted anew at every frame holds up the
    // page's other frames where drawing is done in software.
    const look = block.y < -30 ? 'out of sight' : [block.x, block.y, block.spin * 100, block.hue].map(Math.round).join();
    if (look !== drawn) {
      drawn = look;
      draw();
    }
    requestAnimationFrame(step);
  }

  function draw() {
    // The stage paints its own ground: the page scales it into a larger box of another shape.
    ctx.fillStyle = '#221f2e';
    ctx.fillRect(0, 0, canvas.width, canvas.height);
    ctx.fillStyle = '#3a3550';
    ctx.fillRect(0, floor + 20, canvas.width, 10);
    ctx.save();
    ctx.translate(block.x, block.y);
    ctx.rotate(block.spin);
    ctx.fillStyle = `hsl(${block.hue} 70% 60%)`;
    ctx.fillRect(-20, -20, 40, 40);
    ctx.restore();
  }

  const events = new EventSource('/player/events');
  events.onopen = () => { statusLine.textContent = 'Waiting for actions…'; };
  events.onerror = () => { statusLine.textContent = 'Not connected. Start the game from the Games page.'; };
  events.onmessage = (event) => {
    let action;
    try {
      action = JSON.parse(event.data);
    } catch {
      return;
    }
    if (!action || typeof action !== 'object') return;
    statusLine.textContent = 'Live';
    apply(action);
    show(action);
  };

  requestAnimationFrame(step);
})();
