// The first-run stage's start and stop of a take. The native side ignores a
// stop that comes while the start is still running, and a second start while
// one runs fails, so a press before the take has begun is held here and sent
// as the stop once the start has answered. A start that answered true has
// begun its take even before the page hears `recording-started`.

export type TakeCommand = "start_recording" | "stop_recording";

export class TakeToggle {
  private phase: "idle" | "starting" | "begun" = "idle";
  private stopWanted = false;

  constructor(
    private readonly send: (command: TakeCommand) => Promise<unknown>,
    private readonly isRecording: () => boolean,
  ) {}

  toggle(): void {
    if (this.phase === "starting") {
      this.stopWanted = true;
      return;
    }
    if (this.phase === "begun" || this.isRecording()) {
      this.stop();
      return;
    }
    this.phase = "starting";
    this.send("start_recording")
      .then(
        (started) => started === true,
        () => false,
      )
      .then((started) => {
        const stop = this.stopWanted;
        this.stopWanted = false;
        this.phase = started ? "begun" : "idle";
        // A start that did not begin a take leaves nothing to stop.
        if (stop && started) this.stop();
      });
  }

  // The take has ended (`recording-stopped`), whoever stopped it. While a
  // start runs, that is the end of an earlier take.
  ended(): void {
    if (this.phase === "begun") this.phase = "idle";
  }

  private stop(): void {
    this.phase = "idle";
    void this.send("stop_recording").catch(() => undefined);
  }
}
