// Messages to the user go through the native one-button dialog; there are no
// in-page toasts. The dialog is not awaited and its own failure is ignored.
import { callCommand } from "../bridge/client";

type Level = "error" | "warn" | "info";

function show(level: Level, text: string): void {
  if (!text) return;
  console[level](text);
  try {
    void callCommand("alert_dialog", { message: text }).catch(() => undefined);
  } catch {
    // Without the bridge there is nobody to show it to.
  }
}

export const showError = (text: string): void => show("error", text);
export const showWarning = (text: string): void => show("warn", text);
export const showInfo = (text: string): void => show("info", text);
export const showSuccess = (text: string): void => {
  if (text) console.log(text);
};
