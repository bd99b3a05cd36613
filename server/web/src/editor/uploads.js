// Uploads of sound clips and overlay pictures.

import { isObject } from "../dom.js";

export async function uploadFile(address, file, limit) {
  if (file.size > limit) throw new Error("Maximum " + Math.round(limit / 1048576) + " MB.");
  let response;
  try {
    response = await fetch(address, { method: "POST", body: file, cache: "no-store" });
  } catch {
    throw new Error("Upload failed.");
  }
  let reply;
  try {
    reply = await response.json();
  } catch {
    reply = {};
  }
  if (!isObject(reply)) reply = {};
  if (response.status !== 200) {
    throw new Error(typeof reply.error === "string" && reply.error !== "" ? reply.error : "Upload failed.");
  }
  if (typeof reply.id !== "string" || reply.id === "") throw new Error("Upload failed.");
  return reply.id;
}
