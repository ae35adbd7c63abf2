// The e-mail address rule of the sign-in forms and the typo suggestion for
// the domains of widely used mail services.

// Order decides which suggestion wins.
export const COMMON_EMAIL_DOMAINS: readonly string[] = Object.freeze([
  "gmail.com",
  "googlemail.com",
  "outlook.com",
  "hotmail.com",
  "hotmail.co.uk",
  "hotmail.fr",
  "hotmail.de",
  "live.com",
  "msn.com",
  "yahoo.com",
  "yahoo.co.uk",
  "yahoo.fr",
  "yahoo.de",
  "yahoo.es",
  "yahoo.co.jp",
  "ymail.com",
  "icloud.com",
  "me.com",
  "mac.com",
  "aol.com",
  "zoho.com",
  "mail.com",
  "gmx.com",
  "yandex.com",
  "protonmail.com",
  "proton.me",
  "pm.me",
  "tutanota.com",
  "tuta.io",
  "fastmail.com",
  "hey.com",
  "duck.com",
  "mailbox.org",
  "gmx.de",
  "gmx.net",
  "web.de",
  "t-online.de",
  "freenet.de",
  "posteo.de",
  "wp.pl",
  "o2.pl",
  "onet.pl",
  "interia.pl",
  "seznam.cz",
  "email.cz",
  "yandex.ru",
  "mail.ru",
  "rambler.ru",
  "qq.com",
  "163.com",
  "126.com",
  "comcast.net",
  "att.net",
  "verizon.net",
  "sbcglobal.net",
]);

export type EmailCheck = { valid: true } | { valid: false; message: string };

const INVALID = "Please enter a valid email address";
const invalid: EmailCheck = { valid: false, message: INVALID };

export function validateEmail(text: string): EmailCheck {
  const address = text.trim();
  if (address === "") return { valid: false, message: "Please enter your email address" };
  if (!/^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(address)) return invalid;
  const [local, domain] = address.split("@");
  if (local.startsWith(".") || local.endsWith(".") || local.includes("..")) return invalid;
  const labels = domain.toLowerCase().split(".");
  if (labels.some((label) => label.length > 63 || !/^[a-z0-9-]*$/.test(label) || label.startsWith("-") || label.endsWith("-")))
    return invalid;
  const top = labels[labels.length - 1];
  if (!/^[a-z]{2,63}$/.test(top) && !/^xn--[a-z0-9-]{2,59}$/.test(top)) return invalid;
  return { valid: true };
}

// Optimal string alignment: insertions, deletions, substitutions and neighbour swaps each cost 1.
export function editDistance(a: string, b: string): number {
  const d: number[][] = Array.from({ length: a.length + 1 }, (_, i) => [i, ...new Array<number>(b.length).fill(0)]);
  for (let j = 0; j <= b.length; j++) d[0][j] = j;
  for (let i = 1; i <= a.length; i++)
    for (let j = 1; j <= b.length; j++) {
      const cost = a[i - 1] === b[j - 1] ? 0 : 1;
      d[i][j] = Math.min(d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost);
      if (i > 1 && j > 1 && a[i - 1] === b[j - 2] && a[i - 2] === b[j - 1]) d[i][j] = Math.min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[a.length][b.length];
}

const countryCode = (domain: string): string | null => {
  const top = domain.slice(domain.lastIndexOf(".") + 1);
  return /^[a-z]{2}$/.test(top) ? top : null;
};

// The address with the listed domain one edit away, or null.
export function suggestEmailDomain(address: string): string | null {
  const parts = address.trim().split("@");
  if (parts.length !== 2 || !parts[0] || !parts[1]) return null;
  const domain = parts[1].toLowerCase();
  if (COMMON_EMAIL_DOMAINS.includes(domain)) return null;
  const typedCountry = countryCode(domain);
  for (const listed of COMMON_EMAIL_DOMAINS) {
    const listedCountry = countryCode(listed);
    // Another country's domain of the same service is never a typo.
    if (typedCountry && listedCountry && typedCountry !== listedCountry) continue;
    if (editDistance(domain, listed) === 1) return `${parts[0]}@${listed}`;
  }
  return null;
}
