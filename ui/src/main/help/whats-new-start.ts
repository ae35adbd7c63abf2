// The start-up check of the "What's new" dialog without the notes: they load
// with the dialog only when the running version is newer than the one the user
// saw, or when Help's button asks for it.
import { callCommand } from "../../bridge/client";
import { LazyPart } from "../lazy-part";
import { newerThanSeen } from "./versions";
import type { WhatsNewDialog } from "./whats-new";

export class WhatsNewStart {
  private current = "";
  private readonly dialog = new LazyPart<WhatsNewDialog>(async () => {
    const { WhatsNewDialog } = await import("./whats-new");
    return new WhatsNewDialog(this.current);
  });

  constructor(private readonly failed: () => void) {}

  async load(): Promise<void> {
    let version: unknown;
    let config: { user?: Record<string, unknown> } | null;
    try {
      [version, config] = await Promise.all([callCommand("get_app_version"), callCommand("get_config")]);
    } catch (error) {
      console.warn("The release notes stay closed: the version or the settings could not be read", error);
      return;
    }
    this.current = typeof version === "string" ? version.trim() : "";
    // Help's button is wired once the version is known: the dialog is made with it.
    document.getElementById("whatsNewOpenBtn")?.addEventListener("click", () => void this.open((dialog) => dialog.show(true)));
    const lastSeen = config?.user?.lastSeenReleaseNotesVersion;
    if (newerThanSeen(this.current, lastSeen)) await this.open((dialog) => dialog.showIfDue(lastSeen));
  }

  private open(use: (dialog: WhatsNewDialog) => void): Promise<void> {
    return this.dialog.with(use, this.failed);
  }
}
