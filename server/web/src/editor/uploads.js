// Uploads of sound clips and overlay pictures.

import { errorText, request } from "../request.js";

export async function uploadFile(address, file, limit) {
  if (file.size > limit) throw new Error("Maximum " + Math.round(limit / 1048576) + " MB.");
  let reply;
  try {
    reply = await request("POST", address, file);
  } catch {
    throw new Error("Upload failed.");
  }
  if (reply.status !== 200) throw new Error(errorText(reply.data, "Upload failed."));
  if (typeof reply.data.id !== "string" || reply.data.id === "") throw new Error("Upload failed.");
  return reply.data.id;
}
