// The "What's new" dialog: opened by itself once per new version at start-up,
// and from the Help page on the newest entry, with the release history below.
// It loads with the notes the first time it is to be shown.
import { callCommand } from "../../bridge/client";
import { el } from "../../dom/el";
import { bindModalDismiss } from "../../shared/modal";
import {
  KIND_LABELS,
  RELEASE_NOTES,
  formatReleaseDay,
  shouldShowWhatsNew,
  typedPieces,
  versionsNewestFirst,
  whatsNewMeta,
  type ReleaseEntry,
} from "./release-notes";

const byId = <T extends HTMLElement = HTMLElement>(id: string): T | null => document.getElementById(id) as T | null;

const show = (element: HTMLElement | null, shown: boolean) => element?.classList.toggle("hidden", !shown);

function typedLine(line: string): (Node | string)[] {
  return typedPieces(line).map((piece) => (piece.code ? el("code", {}, [piece.text]) : piece.text));
}

export class WhatsNewDialog {
  private readonly notes: Record<string, ReleaseEntry> = RELEASE_NOTES;

  constructor(private readonly current: string) {
    this.wire();
  }

  // The start-up check, once the notes are here.
  showIfDue(lastSeen: unknown): void {
    if (shouldShowWhatsNew(this.notes, this.current, lastSeen)) this.show(false);
  }

  private wire(): void {
    const modal = byId("whatsNewModal");
    if (!modal) return;
    bindModalDismiss(modal, () => this.hide(), [byId("whatsNewModalClose"), byId("whatsNewDoneBtn")]);
    const toggle = byId("whatsNewHistoryBtn");
    toggle?.addEventListener("click", () => {
      const list = byId("whatsNewHistoryList");
      if (!list) return;
      const open = list.classList.toggle("hidden") === false;
      toggle.setAttribute("aria-expanded", String(open));
    });
  }

  show(fromHelp: boolean): void {
    const modal = byId("whatsNewModal");
    if (!modal) return;
    const versions = versionsNewestFirst(this.notes);
    const version = fromHelp && versions.length > 0 ? versions[0] : this.current;
    const entry = this.notes[version];
    if (!entry) return;
    this.fill(entry, versions);
    if (!fromHelp)
      void callCommand("set_last_seen_release_notes_version", { version: this.current }).catch(() => undefined);
    modal.classList.remove("hidden");
    byId("whatsNewDoneBtn")?.focus();
    const box = modal.querySelector<HTMLElement>(".modal");
    if (box) box.scrollTop = 0;
  }

  hide(): void {
    byId("whatsNewModal")?.classList.add("hidden");
  }

  private fill(entry: ReleaseEntry, versions: string[]): void {
    const set = (id: string, text: string) => {
      const element = byId(id);
      if (element) element.textContent = text;
    };
    set("whatsNewMeta", whatsNewMeta(entry));
    set("whatsNewHeadline", entry.headline);
    set("whatsNewLead", entry.lead ?? "");
    show(byId("whatsNewLead"), !!entry.lead);

    const demo = entry.demo;
    show(byId("whatsNewDemo"), !!demo);
    if (demo) {
      byId("whatsNewDemoSay")?.replaceChildren(el("p", {}, [`“${demo.say}”`]));
      const typed =
        demo.typed.length > 1
          ? el("ol", {}, demo.typed.map((line) => el("li", {}, typedLine(line))))
          : el("p", {}, typedLine(demo.typed[0] ?? ""));
      byId("whatsNewDemoTyped")?.replaceChildren(typed);
      set("whatsNewDemoCaption", demo.caption ?? "");
      show(byId("whatsNewDemoCaption"), !!demo.caption);
    }

    const items = entry.items ?? [];
    byId("whatsNewItems")?.replaceChildren(
      ...items.map((item) =>
        el("li", { class: "whats-new-item" }, [el("span", { class: `whats-new-kind kind-${item.kind}` }, [`${KIND_LABELS[item.kind]}: `]), item.text]),
      ),
    );
    show(byId("whatsNewAlsoLabel"), !!demo && items.length > 0);

    const others = versions.filter((version) => version !== entry.version).map((version) => this.notes[version]);
    const list = byId("whatsNewHistoryList");
    list?.replaceChildren(
      ...others.map((other) => {
        const day = formatReleaseDay(other.date);
        return el("li", { class: "whats-new-history-row" }, [
          el("span", { class: "whats-new-history-ver" }, [other.version]),
          el("span", { class: "whats-new-history-headline" }, [other.headline]),
          day ? el("span", { class: "whats-new-history-date" }, [day]) : null,
        ]);
      }),
    );
    list?.classList.add("hidden");
    const toggle = byId("whatsNewHistoryBtn");
    toggle?.setAttribute("aria-expanded", "false");
    show(toggle, others.length > 0);
  }
}
