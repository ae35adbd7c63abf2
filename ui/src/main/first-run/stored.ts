// What the first-run stage keeps in the page's storage: whether it was seen
// and the steps left for later. A storage that fails
// reads as not seen and as nothing left.
import { STORAGE_KEYS, readStored, removeStored, writeStored, type KeyValueStore, pageStorage } from "../../shared/storage";
import type { LeftoverName } from "./state";

export const FIRST_RUN_SEEN = "stage-v1";
export const WIZARD_SEEN = "wizard-v1";
const LEFTOVER_NAMES: readonly LeftoverName[] = ["mic", "dictate", "everywhere"];

export function parseLeftovers(text: string | null | undefined): LeftoverName[] {
  if (typeof text !== "string") return [];
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return [];
  }
  if (!Array.isArray(value)) return [];
  const out: LeftoverName[] = [];
  for (const item of value) {
    if (typeof item !== "string") continue;
    const name = (item === "words" ? "dictate" : item) as LeftoverName;
    if (LEFTOVER_NAMES.includes(name) && !out.includes(name)) out.push(name);
  }
  return out;
}

// The stage itself was completed: what a forced opening and a close go by.
export const hasSeenFirstRun = (storage: KeyValueStore | null = pageStorage()): boolean =>
  readStored(STORAGE_KEYS.firstRunVersion, null, storage) === FIRST_RUN_SEEN;

// The stage or the earlier onboarding wizard was completed: a start-up then opens no stage,
// and the first run counts as over.
export const hasSeenAnyOnboarding = (storage: KeyValueStore | null = pageStorage()): boolean =>
  hasSeenFirstRun(storage) || readStored(STORAGE_KEYS.onboardingWizardVersion, null, storage) === WIZARD_SEEN;

export const readLeftovers = (storage: KeyValueStore | null = pageStorage()): LeftoverName[] =>
  parseLeftovers(readStored(STORAGE_KEYS.firstRunLeftovers, null, storage));

export function markFirstRunSeen(storage: KeyValueStore | null = pageStorage()): void {
  writeStored(STORAGE_KEYS.firstRunVersion, FIRST_RUN_SEEN, storage);
  writeStored(STORAGE_KEYS.onboardingWizardVersion, WIZARD_SEEN, storage);
}

// A replay never adds leftovers: with the stage seen before, only those
// that were already stored are kept.
export function leftoversToStore(flow: readonly LeftoverName[], seenBefore: boolean, before: readonly LeftoverName[]): LeftoverName[] {
  return seenBefore ? flow.filter((name) => before.includes(name)) : [...flow];
}

export function storeLeftovers(names: readonly LeftoverName[], storage: KeyValueStore | null = pageStorage()): void {
  if (names.length === 0) removeStored(STORAGE_KEYS.firstRunLeftovers, storage);
  else writeStored(STORAGE_KEYS.firstRunLeftovers, JSON.stringify(names), storage);
}

// The resume banner's text, or null when it stays hidden.
export function resumeBannerText(leftovers: readonly LeftoverName[], signedIn: boolean, flowRunning: boolean): string | null {
  if (flowRunning || leftovers.length === 0) return null;
  if (!signedIn) return "Sign in to finish setting up";
  if (leftovers.includes("mic")) return "Finish setting up: Orvane can't hear you yet";
  if (leftovers.includes("dictate")) return "Finish setting up: say your first sentence";
  return "Finish setting up: dictation works only in this window so far";
}
