// What sign-in, the footer strip and the last-take tile ask of the Activity,
// History, Settings and first-run pages. A page that is not in this build
// leaves its hooks doing nothing, said once in the console.

export interface PageHooks {
  // The Activity page's pending statistics request is dropped with its cache.
  dropActivityStats(): void;
  // The Activity page loads its statistics for the signed-in user.
  loadActivityStats(): void;
  // The local transcription history is emptied (after an account deletion).
  clearLocalHistory(): Promise<void>;
  // The History page selects its newest take, clears its search and redraws.
  selectNewestTake(): void;
  // A running first-run flow hears that the user signed in; false when none runs.
  firstRunSignedIn(): boolean;
  // A running first-run flow takes the request for a sign-in; false when none runs.
  firstRunWantsSignIn(): boolean;
  // The typing test opens, handing the focus back to `returnFocus` when it closes.
  openTypingTest(returnFocus: Element | null): void;
}

export function absentPageHooks(): PageHooks {
  const said = new Set<string>();
  const absent = (what: string) => {
    if (said.has(what)) return;
    said.add(what);
    console.info(`${what} is not part of this page; nothing to update there`);
  };
  return {
    dropActivityStats: () => absent("The Activity page"),
    loadActivityStats: () => absent("The Activity page"),
    clearLocalHistory: async () => absent("The History page"),
    selectNewestTake: () => absent("The History page"),
    firstRunSignedIn: () => (absent("The first-run flow"), false),
    firstRunWantsSignIn: () => (absent("The first-run flow"), false),
    openTypingTest: () => absent("The typing test"),
  };
}
