/// <reference types="vite/client" />
interface ImportMetaEnv {
  readonly VITE_GITHUB_CLIENT_ID?: string;
}
