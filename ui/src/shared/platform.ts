// Which desktop family the web view reports; Linux is the one this build ships for.
export type PlatformName = "linux" | "darwin" | "win32";

export function detectPlatform(nav: { platform?: string; userAgent?: string } | undefined = globalThis.navigator): PlatformName {
  // The engine's user agent may name a Mac for compatibility; the platform text does not.
  const text = nav?.platform || nav?.userAgent || "";
  if (/Mac/i.test(text)) return "darwin";
  if (/Win/i.test(text)) return "win32";
  return "linux";
}

export const isMac = (): boolean => detectPlatform() === "darwin";
