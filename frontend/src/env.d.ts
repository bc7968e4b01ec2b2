/// <reference types="vite/client" />

declare module '*.vue' {
  import type { DefineComponent } from 'vue';
  const component: DefineComponent<object, object, unknown>;
  export default component;
}

/** Origin of the QR image service, from shell-config/security.json at build time. */
declare const __QR_SERVICE_ORIGIN__: string;
