// Placeholder page of the main window: it shows the version, lists the notices it is sent and reports ready.
import { callCommand, subscribeEvent } from "../bridge/client";
import { byId, el } from "../dom/el";

document.addEventListener("DOMContentLoaded", async () => {
  const log = byId<HTMLOListElement>("eventLog");
  await subscribeEvent("bridge-notice", ({ payload }) => {
    log.append(el("li", {}, [JSON.stringify(payload)]));
  });
  void callCommand("renderer_ready").catch(() => undefined);
  callCommand("get_app_version").then(
    (version) => (byId("appVersion").textContent = version),
    (error) => console.warn("The version could not be read", error),
  );
});
