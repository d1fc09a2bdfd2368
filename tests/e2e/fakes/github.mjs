// A stand-in for GitHub on loopback: the OAuth device flow (device code,
// then "authorization_pending" until the test approves, then the token), the
// REST user endpoint under /api, and, when given a project root, the git
// repositories below it through gitHttp.mjs, on the same host as the device
// flow so the application offers its token there. Records every request.
import { createServer } from "node:http";
import { gitHttpHandler } from "./gitHttp.mjs";

const json = (res, status, body) => {
  res.writeHead(status, { "Content-Type": "application/json; charset=utf-8" });
  res.end(JSON.stringify(body));
};

const readBody = (req) =>
  new Promise((resolve) => {
    const parts = [];
    req.on("data", (c) => parts.push(c));
    req.on("end", () => resolve(Buffer.concat(parts).toString("utf8")));
  });

export async function startGithub({
  token = "gho_e2eTokenForQuorvex0001",
  user = { login: "octo-writer", id: 4242, name: "Octo Writer", avatar_url: null },
  userCode = "WDJB-MJHT",
  interval = 1,
  projectRoot = null,
} = {}) {
  const requests = [];
  let approved = false;
  let denied = false;
  const git = projectRoot ? gitHttpHandler({ projectRoot, token: () => token }) : null;

  const server = createServer(async (req, res) => {
    const url = new URL(req.url, "http://localhost");
    if (url.pathname === "/login/device/code" && req.method === "POST") {
      const form = new URLSearchParams(await readBody(req));
      requests.push({ path: url.pathname, form: Object.fromEntries(form), accept: req.headers.accept });
      return json(res, 200, {
        device_code: "dc-e2e-0001",
        user_code: userCode,
        verification_uri: `${base}/login/device`,
        expires_in: 900,
        interval,
      });
    }
    if (url.pathname === "/login/oauth/access_token" && req.method === "POST") {
      const form = new URLSearchParams(await readBody(req));
      requests.push({ path: url.pathname, form: Object.fromEntries(form) });
      if (form.get("device_code") !== "dc-e2e-0001") return json(res, 200, { error: "incorrect_device_code" });
      if (denied) return json(res, 200, { error: "access_denied" });
      return json(res, 200, approved ? { access_token: token, token_type: "bearer", scope: "repo,read:user" } : { error: "authorization_pending" });
    }
    if (url.pathname === "/api/user" && req.method === "GET") {
      requests.push({ path: url.pathname, authorization: req.headers.authorization ?? null });
      if (req.headers.authorization !== `Bearer ${token}`) return json(res, 401, { message: "Bad credentials" });
      return json(res, 200, user);
    }
    if (git && /\.git(\/|$)/.test(url.pathname)) return git.handle(req, res);
    requests.push({ path: url.pathname, unknown: true });
    json(res, 404, { message: "Not Found" });
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const base = `http://127.0.0.1:${server.address().port}`;

  return {
    base,
    hosts: { web: base, api: `${base}/api` },
    token,
    user,
    userCode,
    requests,
    gitRequests: git?.requests ?? [],
    /** The user entered the code and allowed the application. */
    approve: () => void (approved = true),
    /** The user refused the application. */
    deny: () => void (denied = true),
    close: () => new Promise((r) => server.close(r)),
  };
}
