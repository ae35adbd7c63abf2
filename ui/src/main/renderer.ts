// The main page's script: the platform class at once, then, once the document
// is there, the legacy import and the one controller.
import { callCommand } from "../bridge/client";
import { detectPlatform } from "../shared/platform";
import { MainPageController } from "./controller";
import { importLegacyStorage } from "./legacy-import";

const platform = detectPlatform();
document.documentElement.classList.add(`platform-${platform}`);
if (platform === "darwin") document.querySelector(".app-toolbar")?.setAttribute("data-window-drag", "");

document.addEventListener("DOMContentLoaded", async () => {
  await importLegacyStorage((keys) => callCommand("legacy_local_storage", { keys }));
  new MainPageController();
});
