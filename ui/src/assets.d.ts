// Files the bundler turns into data URLs (see build.mjs).
declare module "shipped:*" {
  const dataUrl: string;
  export default dataUrl;
}
declare module "*.jpg" {
  const dataUrl: string;
  export default dataUrl;
}
