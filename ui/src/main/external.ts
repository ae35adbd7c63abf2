// The product's pages outside the window. The native link guard decides
// whether an address may open; these are only the page's built-in addresses.
import { callCommand } from "../bridge/client";

export const PRODUCT_DOMAIN = "orvane.com";
export const PRODUCT_SITE = `https://${PRODUCT_DOMAIN}`;
export const COMMUNITY_INVITE = "https://discord.gg/orvane";
export const SUPPORT_ADDRESS = "support@orvane.com";

export const EXTERNAL_PAGES = {
  privacyPolicyBtn: { url: `${PRODUCT_SITE}/privacy`, error: "Failed to open the privacy policy. Please try again." },
  termsOfServiceBtn: { url: `${PRODUCT_SITE}/terms`, error: "Failed to open the terms. Please try again." },
  supportPageBtn: { url: `${PRODUCT_SITE}/support`, error: "Failed to open the support page. Please try again." },
  discordJoinBtn: { url: COMMUNITY_INVITE, error: "Failed to open Discord link. Please try again." },
} as const;

export interface MessageShower {
  showError(text: string): void;
}

export async function openExternalPage(controller: MessageShower, url: string, errorText: string): Promise<boolean> {
  try {
    const reply = await callCommand("open_external_url", { url });
    if (reply && reply.success === true) return true;
  } catch (error) {
    console.warn("The link could not be opened", error);
  }
  controller.showError(errorText);
  return false;
}
