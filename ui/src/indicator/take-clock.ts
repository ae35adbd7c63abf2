// The take's elapsed time, the end-of-take warning and the retry badge's text.

export const TAKE_LIMIT_S = 300;
const WARNING_FROM_S = 10;

// Whole seconds since the take's start; a start that is not a number counts from `since`.
export const elapsedSeconds = (now: number, startedAt: number, since: number): number =>
  Math.max(0, Math.floor((now - (Number.isFinite(startedAt) ? startedAt : since)) / 1000));

export const formatElapsed = (seconds: number): string => {
  const whole = Math.min(Math.max(0, Math.floor(seconds)), TAKE_LIMIT_S);
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, "0")}`;
};

// The two lines of the warning, or null while none shows.
export function limitWarning(elapsed: number, suppressed: boolean): [string, string] | null {
  const left = TAKE_LIMIT_S - elapsed;
  if (suppressed || left > WARNING_FROM_S) return null;
  if (left <= 0) return ["Ending now", ""];
  return ["Ending in", `${left} ${left === 1 ? "second" : "seconds"}`];
}

export const clockStops = (elapsed: number): boolean => elapsed >= TAKE_LIMIT_S;

export interface RetryState {
  isRetrying: boolean;
  attempt: number;
  maxRetries: number;
}

// The badge's text, or null when it hides.
export function retryText(state: unknown): string | null {
  const fields = (state && typeof state === "object" ? state : {}) as Partial<RetryState>;
  if (fields.isRetrying !== true) return null;
  const attempt = Number(fields.attempt) || 0;
  const max = Number(fields.maxRetries) || 0;
  return attempt !== 0 && max !== 0 ? `Retry ${attempt}/${max}` : "Retrying…";
}
