// The Hooks section: this computer's hook rows, saved as one `hooks` patch
// after the user pauses, with a test run per row.
import { callCommand } from "../../bridge/client";
import { el } from "../../dom/el";
import { iconNode } from "../../icons/icons";
import { debounceTimer } from "../../shared/debounce";
import { detectPlatform } from "../../shared/platform";
import { type SettingsHost, lookup, userOf } from "./host";
import {
  HOOK_TRIGGER_LABELS,
  type Hook,
  type HooksConfig,
  hookFromRow,
  hookTestStatus,
  mergePlatformHooks,
  newHookId,
  platformHooks,
  readHooksConfig,
} from "./hook-rules";

const EXAMPLE_COMMAND = "curl -X POST http://127.0.0.1:8080/recording-started";
const SAVE_DELAY_MS = 800;

export class HooksSection {
  hooksConfig: HooksConfig = { hooks: [], timeoutMs: 5000 };
  hookPlatform: string | null = null;
  readonly hooksSaveDebounce = debounceTimer(SAVE_DELAY_MS);

  constructor(private readonly host: SettingsHost) {}

  setup(): void {
    const list = lookup("hooksList");
    list?.addEventListener("input", () => this.hooksSaveDebounce.schedule(() => void this.saveHooks()));
    list?.addEventListener("change", () => this.hooksSaveDebounce.schedule(() => void this.saveHooks()));
    list?.addEventListener("click", (event) => this.handleHooksListClick(event));
    lookup("hooksAddBtn")?.addEventListener("click", () => void this.addHook());
  }

  // The platform the native side names; when it cannot be asked, the one this page runs on,
  // so that hooks are never filed under another system's name.
  async resolveHookPlatform(): Promise<string> {
    if (this.hookPlatform) return this.hookPlatform;
    try {
      const info = await callCommand("get_platform_info");
      const platform = typeof info?.platform === "string" ? info.platform.trim() : "";
      if (platform) {
        this.hookPlatform = platform;
        return platform;
      }
    } catch (error) {
      console.warn("The platform could not be read; hooks stay under this system's name", error);
    }
    return detectPlatform();
  }

  async applyHooksUI(): Promise<void> {
    await this.resolveHookPlatform();
    if (this.hooksSaveDebounce.pending) return;
    this.hooksConfig = readHooksConfig(userOf(this.host)?.hooks);
    await this.renderHooksList();
  }

  async renderHooksList(): Promise<void> {
    const platform = await this.resolveHookPlatform();
    const list = lookup("hooksList");
    if (!list) return;
    const rows = platformHooks(this.hooksConfig, platform).map((hook) => this.createHookRow(hook));
    list.replaceChildren(...rows);
    lookup("hooksEmptyState")?.classList.toggle("hidden", rows.length > 0);
  }

  createHookRow(hook: Hook): HTMLElement {
    const name = el("input", {
      class: "form-input hook-name-input",
      type: "text",
      "data-field": "name",
      "aria-label": "Hook name",
      spellcheck: "false",
      placeholder: "Name (optional)",
    });
    name.value = typeof hook.name === "string" ? hook.name : "";
    const trigger = el(
      "select",
      { class: "form-select hook-trigger-select", "data-field": "trigger", "aria-label": "When to run this hook" },
      Object.entries(HOOK_TRIGGER_LABELS).map(([value, label]) => el("option", { value }, [label])),
    );
    trigger.value = hook.trigger === "afterStop" ? "afterStop" : "beforeStart";
    const enabledId = `hookEnabled-${hook.id}`;
    const enabled = el("input", { type: "checkbox", id: enabledId, class: "toggle-input", role: "switch", "data-field": "enabled" });
    enabled.checked = hook.enabled !== false;
    const command = el("input", {
      class: "hook-command-input",
      type: "text",
      "data-field": "command",
      "aria-label": "Command",
      spellcheck: "false",
      autocapitalize: "off",
      autocomplete: "off",
      placeholder: EXAMPLE_COMMAND,
    });
    command.value = typeof hook.command === "string" ? hook.command : "";
    return el("div", { class: "hook-row", role: "listitem", "data-id": hook.id, "data-os": hook.os }, [
      el("div", { class: "hook-row-head" }, [
        name,
        trigger,
        el("span", { class: "toggle-wrapper hook-enabled-toggle" }, [
          enabled,
          el("label", { class: "toggle-switch", for: enabledId, title: "Enable this hook", "aria-label": "Enable this hook" }),
        ]),
        el("button", { class: "btn btn-icon btn-danger hook-icon-btn", type: "button", "data-hook-action": "delete", title: "Delete hook", "aria-label": "Delete hook" }, [
          iconNode(document, "trash-2", { size: 14 }),
        ]),
      ]),
      el("div", { class: "hook-terminal" }, [
        el("div", { class: "hook-command-line" }, [
          el("span", { class: "hook-prompt", "aria-hidden": "true" }, ["$"]),
          command,
          el("button", { class: "btn btn-small hook-test-btn", type: "button", "data-hook-action": "test" }, [iconNode(document, "play", { size: 12 }), "Test"]),
        ]),
        el("p", { class: "hook-output hidden", "data-hook-status": "", "aria-live": "polite" }),
      ]),
    ]);
  }

  handleHooksListClick(event: Event): void {
    const target = event.target instanceof Element ? event.target : null;
    const action = target?.closest<HTMLElement>("[data-hook-action]");
    const row = action?.closest<HTMLElement>(".hook-row");
    if (!action || !row) return;
    if (action.dataset.hookAction === "test") void this.testHookRow(row);
    else if (action.dataset.hookAction === "delete") void this.removeHookRow(row.dataset.id ?? "");
  }

  collectHooksFromDOM(): Hook[] {
    const platform = this.hookPlatform ?? detectPlatform();
    const rows = [...(lookup("hooksList")?.querySelectorAll<HTMLElement>(".hook-row") ?? [])];
    const field = <T extends HTMLInputElement | HTMLSelectElement>(row: HTMLElement, name: string) =>
      row.querySelector<T>(`[data-field="${name}"]`);
    return rows.map((row) =>
      hookFromRow(
        {
          id: row.dataset.id,
          name: field<HTMLInputElement>(row, "name")?.value ?? "",
          trigger: field<HTMLSelectElement>(row, "trigger")?.value ?? "beforeStart",
          os: row.dataset.os,
          command: field<HTMLInputElement>(row, "command")?.value ?? "",
          enabled: field<HTMLInputElement>(row, "enabled")?.checked ?? true,
        },
        platform,
      ),
    );
  }

  syncHooksFromDOM(): void {
    const platform = this.hookPlatform ?? detectPlatform();
    this.hooksConfig = mergePlatformHooks(this.hooksConfig, platform, this.collectHooksFromDOM());
  }

  async saveHooks(): Promise<void> {
    this.hooksSaveDebounce.cancel();
    this.syncHooksFromDOM();
    const section = { hooks: this.hooksConfig.hooks.map((hook) => ({ ...hook })), timeoutMs: this.hooksConfig.timeoutMs };
    const user = userOf(this.host);
    if (user) user.hooks = { hooks: section.hooks.map((hook) => ({ ...hook })), timeoutMs: section.timeoutMs };
    let saved = false;
    try {
      saved = (await callCommand("update_config", { partial: { user: { hooks: section } } })) === true;
    } catch (error) {
      console.warn("The hooks could not be saved", error);
    }
    if (!saved) this.host.showError("Failed to save hooks");
  }

  async addHook(): Promise<void> {
    const platform = await this.resolveHookPlatform();
    this.syncHooksFromDOM();
    const hook: Hook = { id: newHookId(), trigger: "beforeStart", os: platform, command: "", enabled: true };
    this.hooksConfig = { ...this.hooksConfig, hooks: [...this.hooksConfig.hooks, hook] };
    await this.renderHooksList();
    lookup("hooksList")
      ?.querySelector<HTMLElement>(`.hook-row[data-id="${CSS.escape(hook.id)}"] [data-field="command"]`)
      ?.focus();
    await this.saveHooks();
  }

  async removeHookRow(id: string): Promise<void> {
    if (!id) return;
    let confirmed = false;
    try {
      confirmed = (await callCommand("confirm_dialog", { message: "Remove this hook?" })) === true;
    } catch (error) {
      console.warn("The removal could not be confirmed", error);
    }
    if (!confirmed) return;
    this.syncHooksFromDOM();
    this.hooksConfig = { ...this.hooksConfig, hooks: this.hooksConfig.hooks.filter((hook) => hook.id !== id) };
    await this.renderHooksList();
    await this.saveHooks();
  }

  private setHookStatus(row: HTMLElement, text: string, kind: "success" | "error" | null): void {
    const status = row.querySelector<HTMLElement>("[data-hook-status]");
    if (!status) return;
    status.textContent = text;
    status.classList.toggle("hidden", !text);
    status.classList.toggle("success", !!text && kind === "success");
    status.classList.toggle("error", !!text && kind === "error");
  }

  async testHookRow(row: HTMLElement): Promise<void> {
    const command = row.querySelector<HTMLInputElement>('[data-field="command"]')?.value.trim() ?? "";
    if (!command) {
      this.setHookStatus(row, "Enter a command to test", "error");
      return;
    }
    this.setHookStatus(row, "Running…", "success");
    try {
      const status = hookTestStatus(await callCommand("test_hook", { command }));
      this.setHookStatus(row, status.text, status.kind);
    } catch (error) {
      console.warn("test_hook failed", error);
      this.setHookStatus(row, "Failed to run command", "error");
    }
  }
}
