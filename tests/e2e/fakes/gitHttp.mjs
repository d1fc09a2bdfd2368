// Git's smart HTTP protocol for the end-to-end tests: `git http-backend`
// behind Basic authentication, on loopback. Every request must carry the user
// "x-access-token" and the expected token as its password; the others are
// answered 401 with a challenge, as GitHub does. Records each request's path
// and the user name it came with.
import { spawn } from "node:child_process";
import { createServer } from "node:http";

export const TOKEN_USER = "x-access-token";

function credentials(req) {
  const header = req.headers.authorization ?? "";
  if (!header.startsWith("Basic ")) return null;
  const text = Buffer.from(header.slice(6), "base64").toString("utf8");
  const colon = text.indexOf(":");
  return colon < 0 ? null : { user: text.slice(0, colon), password: text.slice(colon + 1) };
}

// A request handler for the repositories below `projectRoot`; `token()` gives
// the password currently accepted.
export function gitHttpHandler({ projectRoot, token }) {
  const requests = [];
  const handle = (req, res) => {
    const url = new URL(req.url, "http://localhost");
    const given = credentials(req);
    requests.push({ method: req.method, path: url.pathname, query: url.search, user: given?.user ?? null });
    if (!given || given.user !== TOKEN_USER || given.password !== token()) {
      req.resume();
      res.writeHead(401, { "WWW-Authenticate": 'Basic realm="GitHub"', "Content-Type": "text/plain" });
      res.end("authentication required\n");
      return;
    }
    const child = spawn("git", ["http-backend"], {
      env: {
        PATH: process.env.PATH,
        GIT_PROJECT_ROOT: projectRoot,
        GIT_HTTP_EXPORT_ALL: "1",
        GIT_CONFIG_NOSYSTEM: "1",
        HOME: projectRoot,
        PATH_INFO: decodeURIComponent(url.pathname),
        QUERY_STRING: url.search.slice(1),
        REQUEST_METHOD: req.method,
        CONTENT_TYPE: req.headers["content-type"] ?? "",
        REMOTE_USER: given.user,
        REMOTE_ADDR: "127.0.0.1",
        ...(req.headers["content-encoding"] ? { HTTP_CONTENT_ENCODING: req.headers["content-encoding"] } : {}),
        ...(req.headers["git-protocol"] ? { GIT_PROTOCOL: req.headers["git-protocol"] } : {}),
      },
      stdio: ["pipe", "pipe", "inherit"],
    });
    req.pipe(child.stdin);
    // The CGI answer: header lines, a blank line, then the body.
    let head = Buffer.alloc(0);
    let started = false;
    child.stdout.on("data", (chunk) => {
      if (started) return void res.write(chunk);
      head = Buffer.concat([head, chunk]);
      const end = head.indexOf("\r\n\r\n");
      if (end < 0) return;
      started = true;
      let status = 200;
      const headers = {};
      for (const line of head.subarray(0, end).toString("latin1").split("\r\n")) {
        const colon = line.indexOf(":");
        const name = line.slice(0, colon).trim();
        const value = line.slice(colon + 1).trim();
        if (name.toLowerCase() === "status") status = parseInt(value, 10);
        else headers[name] = value;
      }
      res.writeHead(status, headers);
      res.write(head.subarray(end + 4));
    });
    child.on("close", () => {
      if (!started) res.writeHead(500).end();
      else res.end();
    });
  };
  return { handle, requests };
}

// A server of its own, for tests that need only git.
export async function startGitHttp({ projectRoot, token }) {
  const git = gitHttpHandler({ projectRoot, token: () => token });
  const server = createServer(git.handle);
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const base = `http://127.0.0.1:${server.address().port}`;
  return { base, requests: git.requests, close: () => new Promise((r) => server.close(r)) };
}
