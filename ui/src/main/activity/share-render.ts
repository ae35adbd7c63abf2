// One share card turned into a PNG 1 080 px wide: html-to-image writes the
// card with its computed styles and the embedded fonts into an SVG image,
// which is drawn onto a canvas of the export width.
import { toSvg } from "html-to-image";
import { el } from "../../dom/el";

export const EXPORT_WIDTH = 1080;
export const PNG_DATA_URL_PREFIX = "data:image/png;base64,";

// Rings stop moving and the card loses its rounded, shadowed frame while it is copied.
const FREEZE_RULES =
  "#shareStatsModal .rg-ring { transition: none !important; }\n" +
  "#shareStatsModal .share-card.active { border-radius: 0 !important; box-shadow: none !important; }";

const nextFrame = () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve()));
const twoFrames = async () => {
  await nextFrame();
  await nextFrame();
};

function loadImage(url: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const image = new Image();
    image.onload = () => resolve(image);
    image.onerror = () => reject(new Error("Card image failed to load"));
    image.src = url;
  });
}

export const exportHeight = (width: number, height: number): number => Math.round((EXPORT_WIDTH * height) / width);

// The card as a PNG data URL, with the font rules `fontCss` embedded; every failure rejects.
export async function renderCardToPng(card: HTMLElement, fontCss: string): Promise<string> {
  const box = card.getBoundingClientRect();
  const freeze = el("style", { id: "shareExportFreeze" }, [FREEZE_RULES]);
  document.head.append(freeze);
  const canvas = document.createElement("canvas");
  try {
    await twoFrames();
    const svg = await toSvg(card, { width: box.width, height: box.height, fontEmbedCSS: fontCss });
    const image = await loadImage(svg);
    canvas.width = EXPORT_WIDTH;
    canvas.height = exportHeight(box.width, box.height);
    const context = canvas.getContext("2d");
    if (!context) throw new Error("No 2D canvas context");
    context.drawImage(image, 0, 0, canvas.width, canvas.height);
    // The engine may paint the SVG's fonts and pictures only from its second drawing on.
    await twoFrames();
    context.clearRect(0, 0, canvas.width, canvas.height);
    context.drawImage(image, 0, 0, canvas.width, canvas.height);
    return canvas.toDataURL("image/png");
  } finally {
    freeze.remove();
    // The export's pixels (1 080 px wide, up to 1 920 tall) go now rather than whenever the collector runs.
    canvas.width = 0;
    canvas.height = 0;
  }
}
