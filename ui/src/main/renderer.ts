// Placeholder page of the main window: it shows the version and reports ready.
import { callCommand } from "../bridge/client";

document.addEventListener("DOMContentLoaded", async () => {
  const version = document.getElementById("appVersion");
  void callCommand("get_app_version")
    .then((value) => {
      if (version) version.textContent = String(value);
    })
    .catch(() => undefined);
  // A session that asked to hold the ready report (tests of the event queue) reports it itself.
  if (sessionStorage.getItem("orvane.holdReady") !== "1")
    void callCommand("renderer_ready").catch(() => undefined);
});
