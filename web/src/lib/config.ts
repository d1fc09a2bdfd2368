// Build-time settings of the page (see web/.env).
export const githubClientId: string = import.meta.env.VITE_GITHUB_CLIENT_ID ?? "Ov23liQuorvexPlace00";
