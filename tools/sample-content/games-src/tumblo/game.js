// A tiny stand-in for Tumblo: a block that hops, shoves and slams as actions arrive, and a
// list of the latest actions with who sent them.
(() => {
  'use strict';

  const canvas = document.getElementById('stage');
  const ctx = canvas.getContext('2d');
  const statusLine = document.getElementById('status');
  const list = document.getElementById('actions');
  const maxListed = 12;
  // The game's own units; the stage shows all of them at their shape, centred in its box.
  const world = { width: 480, height: 320 };
  const floor = world.height - 30;
  const block = { x: world.width / 2, y: floor, vx: 0, vy: 0, spin: 0, hue: 260 };
  let view = { scale: 1, x: 0, y: 0 };  // from the game's units to the canvas's pixels
  let drawn = '';  // what the stage shows now
  let moving = false;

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
        block.x = world.width / 2;
        block.y = floor;
        block.vx = block.vy = 0;
        break;
      default:
        block.spin += Math.PI / 2;
    }
    block.hue = (block.hue + 47) % 360;
  }

  // A full list's oldest line comes back on top with the new texts: a stream of actions then
  // makes no lines for the page to collect, only their texts. The texts are new nodes, not the
  // old ones changed: in some engines a text node's change keeps the display's refresh signal
  // coming to the page while changes come.
  function show(action) {
    const display = action._display || {};
    const name = String(display.name || action.username || 'someone');
    const type = String(action.type ?? '(no type)');
    const oldest = list.children.length >= maxListed ? list.lastElementChild : null;
    if (oldest) {
      oldest.firstChild.textContent = name;
      oldest.lastChild.replaceWith(type);
      list.prepend(oldest);
      return;
    }
    const item = document.createElement('li');
    const who = document.createElement('span');
    who.className = 'who';
    who.textContent = name;
    item.append(who, ' → ', type);
    list.prepend(item);
  }

  function step() {
    block.vy += 0.5;
    block.x += block.vx;
    block.y += block.vy;
    block.vx *= 0.95;
    if (Math.abs(block.vx) < 0.01) block.vx = 0;
    if (block.y > floor) { block.y = floor; block.vy = 0; }
    block.x = clamp(block.x, 20, world.width - 20);
    // Drawn only when the picture changes (a block out of sight above changes nothing).
    const look = block.y < -30 ? 'out of sight' : [block.x, block.y, block.spin * 100, block.hue].map(Math.round).join();
    if (look !== drawn) {
      drawn = look;
      draw();
    }
    // The loop ends once the block is at rest, so that a quiet stage costs no frames at all;
    // the next action starts it again.
    moving = !(block.y === floor && block.vy === 0 && block.vx === 0);
    if (moving) requestAnimationFrame(step);
  }

  function wake() {
    if (moving) return;
    moving = true;
    requestAnimationFrame(step);
  }

  function draw() {
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(0, 0, canvas.width, canvas.height);
    ctx.setTransform(view.scale, 0, 0, view.scale, view.x, view.y);
    ctx.fillStyle = '#221f2e';
    ctx.fillRect(0, 0, world.width, world.height);
    ctx.fillStyle = '#3a3550';
    ctx.fillRect(0, floor + 20, world.width, 10);
    ctx.translate(block.x, block.y);
    ctx.rotate(block.spin);
    ctx.fillStyle = `hsl(${block.hue} 70% 60%)`;
    ctx.fillRect(-20, -20, 40, 40);
  }

  // The canvas has as many pixels as its box shows, so that the browser never scales its
  // picture: scaling each frame of a large stage costs most of a core where drawing is done in
  // software. Its size follows the box and the screen's pixel ratio.
  function fit(entry) {
    const exact = entry.devicePixelContentBoxSize && entry.devicePixelContentBoxSize[0];
    const box = entry.contentBoxSize[0];
    const ratio = window.devicePixelRatio || 1;
    const width = Math.max(1, exact ? exact.inlineSize : Math.round(box.inlineSize * ratio));
    const height = Math.max(1, exact ? exact.blockSize : Math.round(box.blockSize * ratio));
    if (width === canvas.width && height === canvas.height && drawn !== '') return;
    canvas.width = width;
    canvas.height = height;
    const scale = Math.min(width / world.width, height / world.height);
    view = { scale, x: (width - world.width * scale) / 2, y: (height - world.height * scale) / 2 };
    drawn = [block.x, block.y, block.spin * 100, block.hue].map(Math.round).join();
    draw();
  }

  const sizes = new ResizeObserver((entries) => fit(entries[entries.length - 1]));
  try {
    sizes.observe(canvas, { box: 'device-pixel-content-box' });
  } catch {
    sizes.observe(canvas);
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
    if (statusLine.textContent !== 'Live') statusLine.textContent = 'Live';
    apply(action);
    show(action);
    wake();
  };
})();
