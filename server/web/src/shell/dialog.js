// The page's one modal dialog.

import { $, show } from "../dom.js";

let closeDialog = null;

export function dialog(title, body = "", ok = "OK", cancel = "Cancel", danger = false, icon = "!") {
  if (closeDialog) closeDialog(false);
  const backdrop = $("vt-dialog");
  const okButton = $("vt-dialog-ok");
  const cancelButton = $("vt-dialog-cancel");
  $("vt-dialog-title").textContent = title;
  $("vt-dialog-text").textContent = body;
  $("vt-dialog-icon").textContent = icon;
  $("vt-dialog-icon").classList.toggle("danger", danger);
  okButton.textContent = ok;
  okButton.className = danger ? "danger" : "primary";
  cancelButton.textContent = cancel;
  show(cancelButton, cancel !== "");
  show(backdrop, true);
  okButton.focus();
  return new Promise((resolve) => {
    const onOk = () => finish(true);
    const onCancel = () => finish(false);
    const onBackdrop = (event) => {
      if (event.target === backdrop && cancel !== "") finish(false);
    };
    const onKey = (event) => {
      if (event.key !== "Enter" && event.key !== "Escape") return;
      event.preventDefault();
      event.stopPropagation();
      finish(event.key === "Enter");
    };
    function finish(result) {
      closeDialog = null;
      okButton.removeEventListener("click", onOk);
      cancelButton.removeEventListener("click", onCancel);
      backdrop.removeEventListener("click", onBackdrop);
      document.removeEventListener("keydown", onKey, true);
      show(backdrop, false);
      resolve(result);
    }
    okButton.addEventListener("click", onOk);
    cancelButton.addEventListener("click", onCancel);
    backdrop.addEventListener("click", onBackdrop);
    document.addEventListener("keydown", onKey, true);
    closeDialog = finish;
  });
}
