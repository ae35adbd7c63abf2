// The Settings page's frame: the rail that follows and moves the pane, and
// the search that narrows the pane to the rows that say the query.
const SCROLL_LOCK_MS = 700;
const SECTION_GAP = 24;
const CURRENT_SLACK = 64;
const END_SLACK = 4;

export class SettingsFrame {
  private lockUntil = 0;
  private searching = false;

  constructor(private readonly doc: Document = document) {}

  private get pane(): HTMLElement | null {
    return this.doc.getElementById("settingsPane");
  }
  // The page container scrolls; the pane is only the column of sections.
  private get scroller(): HTMLElement | null {
    return this.doc.getElementById("settingsPage") ?? this.pane;
  }
  private get input(): HTMLInputElement | null {
    return this.doc.getElementById("settingsSearchInput") as HTMLInputElement | null;
  }
  private sections(): HTMLElement[] {
    return [...(this.pane?.querySelectorAll<HTMLElement>("section[data-rail-target]") ?? [])];
  }
  private items(): HTMLElement[] {
    return [...this.doc.querySelectorAll<HTMLElement>(".settings-rail .rail-item[data-rail]")];
  }

  private toolbarHeight(): number {
    const value = Number.parseFloat(getComputedStyle(this.doc.documentElement).getPropertyValue("--toolbar-height"));
    return Number.isFinite(value) ? value : 52;
  }

  private markActive(name: string | null): void {
    for (const item of this.items()) item.classList.toggle("active", item.dataset.rail === name);
  }

  // A section's top in the scroller's content.
  private offsetOf(section: HTMLElement): number {
    const scroller = this.scroller;
    if (!scroller) return 0;
    return section.getBoundingClientRect().top - scroller.getBoundingClientRect().top + scroller.scrollTop;
  }

  private sectionTop(section: HTMLElement): number {
    return Math.max(0, this.offsetOf(section) - this.toolbarHeight() - SECTION_GAP);
  }

  setupSettingsRail(): void {
    for (const item of this.items())
      item.addEventListener("click", () => {
        const input = this.input;
        if (input && input.value !== "") {
          input.value = "";
          this.runSearch("");
        }
        const section = this.sections().find((s) => s.dataset.railTarget === item.dataset.rail);
        if (!section) return;
        this.lockUntil = Date.now() + SCROLL_LOCK_MS;
        this.markActive(item.dataset.rail ?? null);
        this.scroller?.scrollTo({ top: this.sectionTop(section), behavior: "smooth" });
      });
    this.scroller?.addEventListener("scroll", () => this.followScroll(), { passive: true });
  }

  private followScroll(): void {
    const scroller = this.scroller;
    if (!scroller || Date.now() < this.lockUntil || this.searching) return;
    const shown = this.sections().filter((s) => !s.classList.contains("search-hidden"));
    if (!shown.length) return;
    let current = shown[0];
    const limit = scroller.scrollTop + this.toolbarHeight() + CURRENT_SLACK;
    for (const section of shown) if (this.offsetOf(section) <= limit) current = section;
    if (scroller.scrollTop + scroller.clientHeight >= scroller.scrollHeight - END_SLACK) current = shown[shown.length - 1];
    this.markActive(current.dataset.railTarget ?? null);
  }

  activateSettingsRailSection(name: string | null): void {
    const section = name ? this.sections().find((s) => s.dataset.railTarget === name) : undefined;
    this.markActive(section ? name : "general");
    this.lockUntil = Date.now() + SCROLL_LOCK_MS;
    const scroller = this.scroller;
    if (scroller) scroller.scrollTop = section ? this.sectionTop(section) : 0;
  }

  setupSettingsSearch(): void {
    const input = this.input;
    if (!input) return;
    input.addEventListener("input", () => this.runSearch(input.value));
    input.addEventListener("keydown", (event) => {
      if (event.key !== "Escape" || input.value === "") return;
      // Escape here only ends the search; dialogs behind it stay open.
      event.stopPropagation();
      event.preventDefault();
      input.value = "";
      this.runSearch("");
    });
    // The page's view loads on its first showing: what was typed into the field before is searched now.
    if (input.value !== "") this.runSearch(input.value);
  }

  runSearch(text: string): void {
    const pane = this.pane;
    if (!pane) return;
    const query = text.trim().toLowerCase();
    this.searching = query !== "";
    this.doc.body.classList.toggle("settings-searching", this.searching);
    const empty = this.doc.getElementById("settingsSearchEmpty");
    if (!this.searching) {
      for (const hidden of pane.querySelectorAll(".search-hidden")) hidden.classList.remove("search-hidden");
      for (const item of this.items()) item.classList.remove("is-dim");
      if (empty) {
        empty.textContent = "";
        empty.classList.add("hidden");
      }
      return;
    }
    const insideHidden = (row: Element): boolean => {
      for (let node: Element | null = row; node && node !== pane; node = node.parentElement)
        if (node.classList.contains("hidden") || node.hasAttribute("hidden")) return true;
      return false;
    };
    const shownSections: HTMLElement[] = [];
    for (const section of this.sections()) {
      const words = `${section.getAttribute("aria-label") ?? ""} ${section.dataset.search ?? ""}`.toLowerCase();
      const rows = [...section.querySelectorAll<HTMLElement>(".settings-row")];
      const saying = rows.filter((row) => (row.textContent ?? "").toLowerCase().includes(query));
      const matching = saying.filter((row) => !insideHidden(row));
      const shown = matching.length > 0 || (words.includes(query) && saying.length === 0);
      section.classList.toggle("search-hidden", !shown);
      for (const row of rows) row.classList.toggle("search-hidden", shown && matching.length > 0 && !matching.includes(row));
      if (shown) shownSections.push(section);
    }
    for (const item of this.items())
      item.classList.toggle("is-dim", !shownSections.some((s) => s.dataset.railTarget === item.dataset.rail));
    if (shownSections.length) this.markActive(shownSections[0].dataset.railTarget ?? null);
    if (empty) {
      const none = shownSections.length === 0;
      empty.textContent = none ? `No settings match “${text.trim()}”` : "";
      empty.classList.toggle("hidden", !none);
    }
  }
}
