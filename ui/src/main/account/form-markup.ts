// The three steps of a sign-in code form, built once per form with its own id
// prefix: the dialog's ("otp") and the inline form's ("authGate").
import { el } from "../../dom/el";
import { CODE_LENGTH } from "./code-inputs";

export interface FormMarkup {
  prefix: string;
  inputs: string;
  welcome: string;
}

export function codeFormSteps({ prefix, inputs, welcome }: FormMarkup): HTMLElement[] {
  const id = (part: string) => prefix + part;
  const boxes = Array.from({ length: CODE_LENGTH }, (_, i) =>
    el("input", {
      class: "otp-code-input",
      type: "text",
      inputmode: "numeric",
      pattern: "[0-9]*",
      maxlength: 1,
      autocomplete: "one-time-code",
      "aria-label": `Digit ${i + 1}`,
    }),
  );
  return [
    el("div", { id: id("EmailStep"), class: "otp-step" }, [
      el("label", { class: "otp-label", for: id("Email") }, ["Email address"]),
      el("input", { id: id("Email"), class: "otp-email", type: "email", placeholder: "you@example.com", autocomplete: "email", spellcheck: "false" }),
      el("p", { id: id("EmailError"), class: "otp-error hidden", role: "alert" }),
      el("p", { id: id("EmailHint"), class: "otp-hint hidden" }, [
        "Did you mean ",
        el("button", { id: id("EmailHintBtn"), class: "btn-link", type: "button" }),
        "?",
      ]),
      el("button", { id: id("SendCodeBtn"), class: "btn btn-primary otp-primary", type: "button" }, ["Send code"]),
      el("p", { class: "otp-note" }, ["No passwords. We email you a code."]),
    ]),
    el("div", { id: id("VerifyStep"), class: "otp-step hidden" }, [
      el("p", { class: "otp-sent" }, ["Enter the 6-digit code sent to ", el("strong", { id: id("EmailDisplay") })]),
      el("div", { id: inputs, class: "otp-inputs", role: "group", "aria-label": "Sign-in code" }, boxes),
      el("p", { id: id("VerifyError"), class: "otp-error hidden", role: "alert" }),
      el("div", { class: "otp-links" }, [
        el("button", { id: id("ResendBtn"), class: "btn-link", type: "button", disabled: true }, [
          "Resend code (",
          el("span", { id: id("ResendTimer") }, ["60"]),
          "s)",
        ]),
        el("button", { id: id("ChangeEmailBtn"), class: "btn-link", type: "button" }, ["Change email"]),
      ]),
      el("button", { id: id("VerifyBtn"), class: "btn btn-primary otp-primary", type: "button", disabled: true }, ["Verify & sign in"]),
      el("div", { id: id("StatusLive"), class: "sr-only", "aria-live": "polite" }),
    ]),
    el("div", { id: id("SuccessStep"), class: "otp-step otp-success hidden" }, [
      el("span", { class: "otp-badge", "data-icon": "check", "data-size": 22 }),
      el("p", { class: "otp-success-title" }, ["Signed in"]),
      el("p", { class: "otp-success-text" }, [welcome]),
    ]),
  ];
}
