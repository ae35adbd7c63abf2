import assert from "node:assert/strict";
import { test } from "node:test";
import type { KeyValueStore } from "../../shared/storage";
import { hasSeenAnyOnboarding, hasSeenFirstRun } from "./stored";

const storeOf = (values: Record<string, string>): KeyValueStore => ({
  getItem: (key) => values[key] ?? null,
  setItem: (key, value) => void (values[key] = value),
  removeItem: (key) => void delete values[key],
});

test("the stage counts as seen by its own key alone, while either key ends the first run", () => {
  const cases: { stored: Record<string, string>; stage: boolean; any: boolean }[] = [
    { stored: {}, stage: false, any: false },
    { stored: { orvaneFirstRunVersion: "stage-v1" }, stage: true, any: true },
    { stored: { orvaneOnboardingWizardVersion: "wizard-v1" }, stage: false, any: true },
    { stored: { orvaneFirstRunVersion: "stage-v0", orvaneOnboardingWizardVersion: "wizard-v2" }, stage: false, any: false },
  ];
  for (const { stored, stage, any } of cases) {
    assert.equal(hasSeenFirstRun(storeOf({ ...stored })), stage, JSON.stringify(stored));
    assert.equal(hasSeenAnyOnboarding(storeOf({ ...stored })), any, JSON.stringify(stored));
  }
});

test("a storage that fails reads as never seen", () => {
  const failing: KeyValueStore = {
    getItem: () => {
      throw new Error("denied");
    },
    setItem: () => undefined,
    removeItem: () => undefined,
  };
  assert.equal(hasSeenFirstRun(failing), false);
  assert.equal(hasSeenAnyOnboarding(failing), false);
});
