// One restartable timer: `schedule` replaces whatever was waiting.
export interface DebounceTimer {
  readonly pending: boolean;
  schedule(action: () => void): void;
  cancel(): void;
}

export function debounceTimer(delayMs: number): DebounceTimer {
  let handle: ReturnType<typeof setTimeout> | null = null;
  return {
    get pending() {
      return handle !== null;
    },
    schedule(action) {
      if (handle !== null) clearTimeout(handle);
      handle = setTimeout(() => {
        handle = null;
        action();
      }, delayMs);
    },
    cancel() {
      if (handle !== null) clearTimeout(handle);
      handle = null;
    },
  };
}
