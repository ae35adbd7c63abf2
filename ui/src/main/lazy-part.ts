// A part of the main page whose code is loaded the first time it is needed
// rather than at boot. One load runs at a time; a load that fails is tried
// again the next time the part is needed.
export class LazyPart<T> {
  private loaded: { part: T } | null = null;
  private loading: Promise<T> | null = null;

  constructor(private readonly load: () => Promise<T>) {}

  // The part once it is loaded; null before.
  get current(): T | null {
    return this.loaded?.part ?? null;
  }

  get(): Promise<T> {
    if (this.loaded) return Promise.resolve(this.loaded.part);
    this.loading ??= this.load().then(
      (part) => {
        this.loaded = { part };
        this.loading = null;
        return part;
      },
      (error: unknown) => {
        this.loading = null;
        throw error;
      },
    );
    return this.loading;
  }

  // Runs `use` on the part, loading it first; a failed load is logged and
  // `failed` tells the user, so nothing is thrown at the caller.
  async with(use: (part: T) => unknown, failed: () => void): Promise<void> {
    let part: T;
    try {
      part = await this.get();
    } catch (error) {
      console.error("A part of the page could not be loaded", error);
      failed();
      return;
    }
    await use(part);
  }
}
