// "Did you mean …?" under an e-mail field: the first send of an address one
// edit from a common domain shows the suggestion instead of sending.
import { suggestEmailDomain } from "./email";

export class EmailTypoHint {
  private hinted: string | null = null;

  constructor(
    field: HTMLInputElement,
    private readonly hint: HTMLElement,
    private readonly button: HTMLButtonElement,
  ) {
    button.addEventListener("click", () => {
      field.value = button.textContent ?? field.value;
      this.hide();
      field.focus();
    });
    field.addEventListener("input", () => this.hide());
  }

  // Asked before each send; true when the hint took this send.
  takesSend(address: string): boolean {
    const suggestion = suggestEmailDomain(address);
    if (!suggestion || address === this.hinted) {
      this.hide();
      return false;
    }
    this.hinted = address;
    this.button.textContent = suggestion;
    this.hint.classList.remove("hidden");
    return true;
  }

  hide(): void {
    this.hint.classList.add("hidden");
  }

  reset(): void {
    this.hinted = null;
    this.hide();
  }
}
