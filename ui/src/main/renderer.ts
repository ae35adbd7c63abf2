// Placeholder page of the main window: shows the version and proves the bridge both ways.
import { callCommand, subscribeEvent } from "../bridge/client";
import { byId, el } from "../dom/el";

document.addEventListener("DOMContentLoaded", async () => {
  const input = byId<HTMLInputElement>("bridgeInput");
  const reply = byId<HTMLOutputElement>("bridgeReply");
  const log = byId<HTMLOListElement>("eventLog");

  byId<HTMLButtonElement>("bridgeCheckBtn").addEventListener("click", async () => {
    try {
      const version = await callCommand("get_app_version");
      const echoed = await callCommand("bridge_echo", { text: input.value });
      reply.textContent = `${version}: ${JSON.stringify(echoed)}`;
    } catch (error) {
      reply.textContent = `error: ${String(error)}`;
    }
  });

  await subscribeEvent("bridge-notice", ({ payload }) => {
    log.append(el("li", {}, [JSON.stringify(payload)]));
  });
  void callCommand("renderer_ready").catch(() => undefined);
  callCommand("get_app_version").then(
    (version) => (byId("appVersion").textContent = version),
    (error) => console.warn("The version could not be read", error),
  );
});
