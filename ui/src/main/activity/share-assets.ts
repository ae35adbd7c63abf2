// The fonts and pictures of the share cards, read from the page's own files
// when the sheet opens and turned into data URLs, so that an exported card
// needs no file or network access; the sheet lets go of them when it closes.
type Asset = readonly [path: string, type: string];

const FONTS = {
  serifRoman: ["fonts/source-serif-4/sourceserif4-roman.woff2", "font/woff2"],
  serifItalic: ["fonts/source-serif-4/sourceserif4-italic.woff2", "font/woff2"],
  interRoman: ["fonts/inter/Inter-Roman-latin.woff2", "font/woff2"],
} as const satisfies Record<string, Asset>;

const PICTURES = {
  field: ["art/share-sky.jpg", "image/jpeg"],
  grainDark: ["art/noise-dark.png", "image/png"],
  grainLight: ["art/noise-light.png", "image/png"],
} as const satisfies Record<string, Asset>;

export interface SharePictures {
  field: string;
  grainDark: string;
  grainLight: string;
}

export interface ShareAssets {
  pictures: SharePictures;
  // The font rules embedded in every exported card.
  fontCss: string;
}

export type FetchFile = (path: string) => Promise<ArrayBuffer>;

// A data URL of `bytes`; base64 in slices, as one call per byte would overflow the stack.
export function dataUrl(type: string, bytes: Uint8Array): string {
  const slice = 0x8000;
  let binary = "";
  for (let at = 0; at < bytes.length; at += slice) binary += String.fromCharCode(...bytes.subarray(at, at + slice));
  return `data:${type};base64,${btoa(binary)}`;
}

const fetchFile: FetchFile = async (path) => {
  const reply = await fetch(path);
  if (!reply.ok) throw new Error(`${path} could not be read (${reply.status})`);
  return reply.arrayBuffer();
};

const face = (family: string, style: string, weight: string, url: string) =>
  `@font-face { font-family: '${family}'; font-style: ${style}; font-weight: ${weight}; src: url(${url}) format('woff2'); }`;

// Every file of the cards; rejects when one cannot be read.
export async function loadShareAssets(read: FetchFile = fetchFile): Promise<ShareAssets> {
  const load = async <K extends string>(files: Record<K, Asset>): Promise<Record<K, string>> => {
    const entries = Object.entries(files) as [K, Asset][];
    const urls = await Promise.all(entries.map(async ([, [path, type]]) => dataUrl(type, new Uint8Array(await read(path)))));
    return Object.fromEntries(entries.map(([key], i) => [key, urls[i]])) as Record<K, string>;
  };
  const [fonts, pictures] = await Promise.all([load(FONTS), load(PICTURES)]);
  const fontCss = [
    face("Source Serif 4", "normal", "400 600", fonts.serifRoman),
    face("Source Serif 4", "italic", "400 600", fonts.serifItalic),
    face("Inter", "normal", "400 700", fonts.interRoman),
  ].join("\n");
  return { pictures, fontCss };
}
