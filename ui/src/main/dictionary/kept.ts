// The dictionary as the native side last gave it, kept from boot: History's
// take editor reads its entries, and one the native side announces while the
// Dictionary page's view has not loaded is what that view draws when it does.
import { callCommand } from "../../bridge/client";
import type { AppConfig } from "../../bridge/commands";
import { EMPTY_DICTIONARY, normalizeDictionaryConfig, type DictionaryConfig, type DictionaryEntry } from "./entries";

export interface KeptDictionaryHost {
  config: AppConfig | null;
}

export class KeptDictionary {
  config: DictionaryConfig = { ...EMPTY_DICTIONARY, entries: [] };
  // The loaded view, told of a dictionary it did not ask for itself.
  private view: (() => void) | null = null;

  constructor(private readonly host: KeptDictionaryHost) {}

  attach(accepted: () => void): void {
    this.view = accepted;
  }

  entries(): DictionaryEntry[] {
    return this.config.entries;
  }

  // Keeps a dictionary a reply carried, and the settings copy's with it; false when it was none.
  take(raw: unknown): boolean {
    const accepted = normalizeDictionaryConfig(raw);
    if (!accepted) return false;
    this.config = accepted;
    if (this.host.config?.user) this.host.config.user.dictionary = { entries: accepted.entries, version: accepted.version };
    return true;
  }

  // A dictionary announced or read at boot.
  accept(raw: unknown): void {
    if (this.take(raw)) this.view?.();
  }

  async load(): Promise<void> {
    try {
      this.accept(await callCommand("dictionary_get"));
    } catch (error) {
      console.warn("Failed to load dictionary config", error);
    }
  }
}
