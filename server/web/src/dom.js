// Small helpers for the page's elements and values, shared by both page scripts. Every text
// that comes from the program is set with textContent; the page runs under script-src 'self'.

export const $ = (id) => document.getElementById(id);
export const isObject = (value) => value !== null && typeof value === "object" && !Array.isArray(value);
export const asObject = (value) => (isObject(value) ? value : {});
export const text = (value) => (typeof value === "string" ? value : "");
export const nonEmpty = (value) => typeof value === "string" && value !== "";
export const firstCharacters = (value, count) => Array.from(value).slice(0, count).join("");
export const show = (element, visible) => element.classList.toggle("hidden", !visible);
export const isShown = (element) => !element.classList.contains("hidden");
export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
export const raise = (name, detail) =>
  window.dispatchEvent(detail === undefined ? new Event(name) : new CustomEvent(name, { detail }));

export function make(tag, className = "", content) {
  const element = document.createElement(tag);
  if (className) element.className = className;
  if (content !== undefined) element.textContent = content;
  return element;
}

export function button(className, content) {
  const element = make("button", className, content);
  element.type = "button";
  return element;
}

// An animation that never ends runs only while its element is in view: the class `unseen`
// (base.css) pauses it while none of the element is on screen, a hidden view included.
let viewWatch = null;

export function animateOnlyInView(element) {
  viewWatch ??= new IntersectionObserver((entries) => {
    for (const entry of entries) entry.target.classList.toggle("unseen", !entry.isIntersecting);
  });
  viewWatch.observe(element);
}

// A toggle's chosen state, as its role names it.
export function mark(element, chosen) {
  element.classList.toggle("chosen", chosen);
  element.setAttribute(element.getAttribute("role") === "tab" ? "aria-selected" : "aria-pressed", String(chosen));
}
