// Icons of the registry as inline SVG. This module and the registry are the
// only places that write markup into the page: the shapes are constants and
// every option is escaped before it goes into an attribute.
import { ICONS, type IconName } from "./registry";

export interface IconOptions {
  size?: number;
  color?: string;
  strokeWidth?: number;
  class?: string;
}

const cache = new Map<string, string>();

const attribute = (text: string): string =>
  text.replace(/&/g, "&amp;").replace(/"/g, "&quot;").replace(/</g, "&lt;").replace(/>/g, "&gt;");

const isIconName = (name: string): name is IconName => Object.prototype.hasOwnProperty.call(ICONS, name);

export function createIcon(name: string, options: IconOptions = {}): string {
  const key = String(name ?? "").trim().toLowerCase();
  if (!isIconName(key)) return "";
  const size = options.size ?? 24;
  const color = options.color ?? "currentColor";
  const strokeWidth = options.strokeWidth ?? 1.75;
  const extra = options.class ?? "";
  const cacheKey = JSON.stringify([key, size, color, strokeWidth, extra]);
  const cached = cache.get(cacheKey);
  if (cached !== undefined) return cached;
  const classes = ["lucide-icon", `lucide-${key}`, extra].filter(Boolean).join(" ");
  const markup =
    `<svg xmlns="http://www.w3.org/2000/svg" width="${attribute(String(size))}" height="${attribute(String(size))}"` +
    ` viewBox="0 0 24 24" fill="none" stroke="${attribute(color)}" stroke-width="${attribute(String(strokeWidth))}"` +
    ` stroke-linecap="round" stroke-linejoin="round" class="${attribute(classes)}" aria-hidden="true">${ICONS[key]}</svg>`;
  cache.set(cacheKey, markup);
  return markup;
}

// How many distinct icons were made, for the cache's tests.
export const iconCacheSize = (): number => cache.size;

const positive = (text: string | null): number | undefined => {
  if (text === null || text.trim() === "") return undefined;
  const value = Number(text);
  return Number.isFinite(value) && value > 0 ? value : undefined;
};

export function renderIcons(root: Document | Element = document): void {
  const targets: Element[] = [];
  if ("hasAttribute" in root && root.hasAttribute("data-icon")) targets.push(root);
  targets.push(...root.querySelectorAll("[data-icon]"));
  for (const target of targets) {
    const options: IconOptions = {};
    const size = positive(target.getAttribute("data-size"));
    const stroke = positive(target.getAttribute("data-stroke"));
    if (size !== undefined) options.size = size;
    if (stroke !== undefined) options.strokeWidth = stroke;
    const extra = target.getAttribute("data-class");
    if (extra) options.class = extra;
    const color = target.getAttribute("data-color");
    if (color) options.color = color;
    const markup = createIcon(target.getAttribute("data-icon") ?? "", options);
    if (markup) target.innerHTML = markup;
  }
}

// The icon as a node, for code that builds its markup from elements.
export function iconNode(doc: Document, name: string, options: IconOptions = {}): Node | null {
  const markup = createIcon(name, options);
  if (!markup) return null;
  const template = doc.createElement("template");
  template.innerHTML = markup;
  return template.content.firstChild;
}
