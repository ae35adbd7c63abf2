// Drawing a take's comparison: its paragraphs of kept, removed and added
// words, the receipt line under its title, and the header that holds both.
import { el } from "../../dom/el";
import { renderIcons } from "../../icons/icons";
import { changeParagraphs, summarizeChanges, textParagraphs, type ChangeSummary, type Piece, type TakeViewModel } from "./diff";
import { modeLabel, type HistoryEntry } from "./entry";
import { editsText, grouped } from "./facts";

export const icon = (name: string, size: number, stroke = 2, extra = ""): HTMLElement => {
  const holder = el("span", { class: `history-icon ${extra}`.trim(), "data-icon": name, "data-size": size, "data-stroke": stroke, "aria-hidden": "true" });
  renderIcons(holder);
  return holder;
};

export function renderParagraphs(container: Element, paragraphs: (Piece[] | string)[]): void {
  container.replaceChildren(
    ...paragraphs.map((paragraph) => {
      if (typeof paragraph === "string") return el("p", {}, [paragraph]);
      const p = el("p");
      let previous: Piece | null = null;
      for (const piece of paragraph) {
        if (piece.kind === "text") p.append(piece.text ?? "");
        else if (piece.kind === "del") p.append(el("del", {}, [piece.text ?? ""]));
        else if (piece.kind === "ins")
          p.append(el("ins", { class: previous?.kind === "del" ? "is-replacement" : null }, [piece.text ?? ""]));
        else p.append(el("ins", { class: "history-para-mark", title: "New paragraph", "aria-label": "New paragraph" }, [icon("pilcrow", 14)]));
        previous = piece;
      }
      return p;
    }),
  );
}

export const renderChanges = (container: Element, model: TakeViewModel): void =>
  renderParagraphs(container, changeParagraphs(model.segments ?? []));
export const renderPlain = (container: Element, text: string): void => renderParagraphs(container, textParagraphs(text));

export function changeReceipt(summary: ChangeSummary): HTMLElement {
  return el("p", { class: "history-receipt-line" }, [
    el("span", { class: "history-receipt-tick", "aria-hidden": "true" }, [icon("check", 12, 2.5)]),
    el("span", { class: "history-receipt-count" }, [editsText(summary.total)]),
    el("span", { class: "history-receipt-kinds" }, summary.kinds.map((kind) => el("span", {}, [`${grouped(kind.count)} ${kind.label}`]))),
  ]);
}

export function noteReceipt(entry: HistoryEntry, model: TakeViewModel): HTMLElement {
  const mode = modeLabel(entry.aiMode);
  if (mode === "Rewrite" || mode === "Reply")
    return el("p", { class: "history-receipt-line is-note" }, [
      el("span", { class: "history-receipt-mode" }, [icon(mode === "Rewrite" ? "pen-line" : "reply", 13), mode]),
      model.spokenCommand ? el("q", { class: "history-receipt-said" }, [model.spokenCommand]) : null,
    ]);
  return el("p", { class: "history-receipt-line is-note" }, [mode === "Zazav Erivavode" ? "Clean take. Nothing to fix" : "Typed as you said it"]);
}

export interface TakeHeader {
  header: HTMLElement;
  actions: HTMLElement;
  fillMeta: (parts: string[]) => void;
}

export function buildTakeHeader(entry: HistoryEntry, model: TakeViewModel, title: string): TakeHeader {
  const actions = el("div", { class: "history-head-actions" });
  const meta = el("p", { class: "history-head-meta hidden" });
  const summary = model.layout === "diff" ? summarizeChanges(model.segments ?? []) : null;
  const receipt = summary && summary.total > 0 ? changeReceipt(summary) : noteReceipt(entry, model);
  const header = el("header", { class: "history-head" }, [
    el("div", { class: "history-head-top" }, [el("h2", { class: "history-head-title" }, [title]), actions]),
    meta,
    receipt,
  ]);
  const fillMeta = (parts: string[]) => {
    meta.replaceChildren(...parts.map((part) => el("span", {}, [part])));
    meta.classList.toggle("hidden", parts.length === 0);
  };
  return { header, actions, fillMeta };
}
