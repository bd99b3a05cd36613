// The page's requests to the local host.

import { asObject, isObject } from "./dom.js";

// Any JSON value, or undefined for a body that is not JSON.
export async function readJson(response) {
  try {
    return JSON.parse(await response.text());
  } catch {
    return undefined;
  }
}

// A reply body that is not a JSON object counts as an empty object; `json` tells whether it was
// one, and `value` is the body as parsed (undefined when it is not JSON). A Blob body (an
// uploaded file) goes as it is, with its own type; any other body as JSON.
export async function request(method, url, body) {
  const options = { method, cache: "no-store", headers: {} };
  if (body instanceof Blob) {
    options.body = body;
  } else if (body !== undefined) {
    options.headers["content-type"] = "application/json";
    options.body = JSON.stringify(body);
  }
  const response = await fetch(url, options);
  const value = await readJson(response);
  return { status: response.status, data: asObject(value), json: isObject(value), value };
}

export const errorText = (data, fallback) => (typeof data.error === "string" && data.error !== "" ? data.error : fallback);
export const failureText = (failure) => (failure && failure.message ? String(failure.message) : String(failure));
