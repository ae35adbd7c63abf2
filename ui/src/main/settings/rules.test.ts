import assert from "node:assert/strict";
import { test } from "node:test";
import { buildRealtimeTranscriptionPatch, formatterViewState, normalizeTonePreset, toggleInstructionPhrase } from "./formatting-rules";
import { drawingColours, microphoneListChanged, normalizePauseSensitivity, normalizeWaveformGradient, readMicrophones, recordingModeState } from "./general";
import { hookFromRow, hookTestStatus, mergePlatformHooks, readHooksConfig, shortenHookOutput } from "./hook-rules";
import {
  getConfiguredHotkeyForRole,
  hotkeyClashNoticeText,
  hotkeyClashPromptText,
  hotkeyClashText,
  hotkeyOutcomeText,
  normalizeAccelerator,
} from "./hotkey-rules";
import {
  changedSpelling,
  cleanDeclaredList,
  joinLanguageNames,
  languageStatusText,
  languageSuggestions,
  languageView,
  lockedLanguage,
  migratedDeclaredList,
  shownSpelling,
} from "./language-rules";
import { appDisplayName, pasteAppItems, pasteDefaultDescription } from "./paste-rules";

test("pause sensitivity reads texts and numbers and clamps to the five levels", () => {
  const cases: [unknown, number][] = [["4.6", 5], ["", 3], ["loud", 3], [9, 5], [0, 1], [2.4, 2], [null, 3], [Number.NaN, 3], [" 2 ", 2]];
  for (const [value, level] of cases) assert.equal(normalizePauseSensitivity(value), level, String(value));
});

test("an empty settings object shows the defaults of every switch", () => {
  assert.equal(recordingModeState({}).radio, "toggle");
  assert.equal(recordingModeState({ toggleRecordingHotkey: false }).radio, "hold");
  const view = formatterViewState(undefined);
  assert.deepEqual(view, { enabled: true, silent: false, engine: "standard", customInstructions: "", customInstructionsShown: false });
  assert.equal(normalizeTonePreset(undefined), "formal");
});

test("the instructions row shows only for the classic engine with the formatter on", () => {
  const cases: [Record<string, unknown>, boolean][] = [
    [{ autoFormatterEnabled: false, magicFormatterEngine: "classic" }, false],
    [{ magicFormatterEngine: "standard" }, false],
    [{ magicFormatterEngine: "classic" }, true],
  ];
  for (const [section, shown] of cases) assert.equal(formatterViewState(section).customInstructionsShown, shown);
});

test("the realtime patch is the whole section and leaves blank instructions out", () => {
  const stored = { enabled: false, autoFormatterEnabled: true, magicFormatterEngine: "odd", magicFormatterCustomInstructions: "x", extra: 1 };
  assert.deepEqual(buildRealtimeTranscriptionPatch(stored, "   "), {
    enabled: false,
    autoFormatterEnabled: true,
    magicFormatterSilent: false,
    magicFormatterEngine: "standard",
  });
  assert.equal(buildRealtimeTranscriptionPatch(stored).magicFormatterCustomInstructions, "x");
});

test("a starter phrase is appended, removed again, and found ignoring case", () => {
  const phrase = "Always use a concise style";
  assert.equal(toggleInstructionPhrase("", phrase), "Always use a concise style.");
  assert.equal(toggleInstructionPhrase("Always use a concise style.", phrase), "");
  assert.equal(toggleInstructionPhrase("Use British spelling. always use a concise style", phrase), "Use British spelling.");
});

test("microphone lists differing only in order are the same list; a bad reply is refused", () => {
  const a = [{ deviceId: "1", label: "A" }, { deviceId: "2", label: "B" }];
  assert.equal(microphoneListChanged(a, [...a].reverse()), false);
  assert.equal(microphoneListChanged(a, [{ deviceId: "1", label: "A" }, { deviceId: "2", label: "C" }]), true);
  assert.equal(readMicrophones([{ deviceId: 1, label: "A" }]), null);
  assert.equal(readMicrophones("x"), null);
});

test("waveform colours fall back per field and never leave both off", () => {
  const g = normalizeWaveformGradient({ color1Enabled: false, color2Enabled: false, color1: "red", color2: "#112233" });
  assert.deepEqual(g, { color1Enabled: true, color1: "#8921e4", color2Enabled: false, color2: "#112233" });
  assert.deepEqual(drawingColours(g), ["#8921e4", "#8921e4"]);
});

test("language status lines follow the declared, forced and keyboard states", () => {
  const status = (user: Record<string, unknown>, keyboard = "") => languageStatusText(languageView(user, keyboard));
  assert.equal(status({ favoriteLanguages: ["de"], language: "de" }).bold, "Locked to German for the most accurate transcripts.");
  assert.equal(lockedLanguage(languageView({ favoriteLanguages: ["fr", "de"], language: "de" }, "")), "de");
  assert.equal(status({ favoriteLanguages: ["fr", "de"], language: "de" }).bold, "Locked to German from the tray menu.");
  assert.equal(status({ language: "keyboard" }).bold, "Following your keyboard layout.");
  assert.equal(status({ language: "keyboard" }, "de").bold, "Following your keyboard, currently German.");
  const empty = status({});
  assert.equal(empty.bold, "Detecting every language automatically.");
  assert.equal(empty.empty, true);
  const five = status({ favoriteLanguages: ["en", "fr", "de", "it", "es"] });
  assert.ok(five.rest.endsWith(" Remove one to add another."));
  assert.equal(joinLanguageNames(["fr", "de", "it"]), "French, German & Italian");
});

test("the picker offers matches by name or code and says when nothing matches", () => {
  assert.ok(languageSuggestions("port", []).codes.includes("pt"));
  assert.equal(languageSuggestions("zz", []).codes.length, 0);
  assert.equal(languageSuggestions("zz", []).empty, "No languages match. Try the English name or the two-letter code.");
  assert.ok(!languageSuggestions("", ["en"]).codes.includes("en"));
  assert.deepEqual(cleanDeclaredList(["en", "", "auto", "en", "fr", "de", "it", "es", "pt"]), ["en", "fr", "de", "it", "es"]);
});

test("a forced language is folded in as the fifth but not as the sixth", () => {
  assert.deepEqual(migratedDeclaredList({ language: "pl", favoriteLanguages: ["en", "fr", "de", "it"] }), ["en", "fr", "de", "it", "pl"]);
  assert.equal(migratedDeclaredList({ language: "pl", favoriteLanguages: ["en", "fr", "de", "it", "es"] }), null);
  assert.equal(migratedDeclaredList({ language: "keyboard" }), null);
});

test("spelling keeps the other languages' choices and shows an unknown variant as none", () => {
  const user = { spelling: { en: "en-GB", pt: "pt-BR", zh: 3 } };
  assert.deepEqual(changedSpelling(user, "en", ""), { pt: "pt-BR" });
  assert.equal(shownSpelling({ spelling: { en: "en-NZ" } }, "en"), "");
  assert.equal(shownSpelling(user, "pt"), "pt-BR");
});

test("accelerators compare in one normal form", () => {
  const cases: [unknown, string][] = [
    ["Ctrl+Space", "commandorcontrol+space"],
    ["shift + CmdOrCtrl + space + space", "commandorcontrol+shift+space"],
    ["Esc", "escape"],
    [42, ""],
  ];
  for (const [value, form] of cases) assert.equal(normalizeAccelerator(value), form, String(value));
});

test("hotkey defaults stand only for absent keys", () => {
  assert.equal(getConfiguredHotkeyForRole({}, "recording"), "CommandOrControl+Space");
  assert.equal(getConfiguredHotkeyForRole({ cancelTranscriptionHotkey: "" }, "cancel"), "");
  assert.equal(getConfiguredHotkeyForRole({}, "repaste"), "F8");
  assert.equal(getConfiguredHotkeyForRole({ secondaryHotkey: null } as never, "secondary"), "");
  assert.equal(hotkeyOutcomeText({ outcome: "invalid", error: "Invalid key: Q!" }), "Invalid hotkey: Invalid key: Q!");
  assert.equal(hotkeyOutcomeText({ outcome: "conflict", error: "This hotkey is already used for repaste hotkey." }), "This hotkey is already used for repaste hotkey.");
  assert.ok(!hotkeyClashText("input-source", "Super + Space").includes("Mac"));
});

test("a hotkey clash is told in the keyboard's words: under the hotkey, in the notice and in the first run's prompt", () => {
  const cases: { clash: string; under: string; notice: string; prompt: string }[] = [
    {
      clash: "input-source",
      under: "Super + Space also switches your keyboard language. Pick another hotkey.",
      notice: "Super + Space also switches your keyboard language. Pick another hotkey in Settings.",
      prompt: "Super + Space also switches your keyboard language. Pick another hotkey:",
    },
    {
      clash: "other-app",
      under: "Another app also uses Super + Space, so it may do two things at once. Pick another hotkey.",
      notice: "Another app also uses Super + Space, so it may do two things at once. Pick another hotkey in Settings.",
      prompt: "Another app also uses Super + Space. Pick another hotkey:",
    },
  ];
  for (const { clash, under, notice, prompt } of cases) {
    assert.equal(hotkeyClashText(clash, "Super + Space"), under, clash);
    assert.equal(hotkeyClashNoticeText(clash, "Super + Space"), notice, clash);
    assert.equal(hotkeyClashPromptText(clash, "Super + Space"), prompt, clash);
  }
});

test("paste rows merge recent targets with mapped apps, newest first", () => {
  const rows = pasteAppItems(
    {
      modeMap: { "org-gnome-terminal": "paste", "only-mapped": "type" },
      recentTargets: [
        { id: "a", name: "A", lastUsed: 5 },
        { id: "org-gnome-terminal", name: " ", lastUsed: 9 },
        { id: "a", name: "A again", lastUsed: 1 },
      ],
    },
    "default",
  );
  assert.deepEqual(
    rows.map((r) => [r.id, r.name, r.mode, r.lastUsed]),
    [
      ["org-gnome-terminal", "Org Gnome Terminal", "paste", 9],
      ["a", "A again", "default", 1],
      ["only-mapped", "Only Mapped", "type", 0],
    ],
  );
  assert.equal(appDisplayName("x", "id"), "x");
  assert.equal(pasteDefaultDescription("paste"), "Always uses the standard paste shortcut (Ctrl+V), in every app, even terminals.");
  assert.equal(pasteDefaultDescription("paste", { paste: "", plain: "" }), "Always uses the standard paste shortcut, in every app, even terminals.");
});

test("hooks of another platform are kept while this platform's rows replace their own", () => {
  const config = readHooksConfig({ hooks: [{ id: "m", os: "darwin", trigger: "afterStop", command: "say hi", enabled: true }] });
  assert.equal(config.timeoutMs, 5000);
  const row = hookFromRow({ id: "l", name: "  ", trigger: "x", os: undefined, command: "  echo hi ", enabled: false }, "linux");
  assert.deepEqual(row, { id: "l", trigger: "beforeStart", os: "linux", command: "  echo hi ", enabled: false });
  const merged = mergePlatformHooks(config, "linux", [row]);
  assert.deepEqual(merged.hooks.map((h) => h.id), ["l", "m"]);
});

test("a test run shows what either stream said, shortened", () => {
  assert.equal(shortenHookOutput("x".repeat(200)), `${"x".repeat(139)}…`);
  assert.equal(shortenHookOutput(" a \n\t b "), "a b");
  const cases: [Parameters<typeof hookTestStatus>[0], string, string][] = [
    [{ ok: true, stdout: "out\n", stderr: "err\n" }, "Success · out · err", "success"],
    [{ ok: true, stdout: "", stderr: "" }, "Success", "success"],
    [{ ok: false, stdout: "", stderr: "boom", error: "exit status 3" }, "exit status 3 · boom", "error"],
    [{ ok: false, stdout: "", stderr: " ", error: null }, "Command failed", "error"],
  ];
  for (const [reply, text, kind] of cases) assert.deepEqual(hookTestStatus(reply), { text, kind });
});
