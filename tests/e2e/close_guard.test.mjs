// Quitting and closing the window while the page listens for
// "window:close-requested": the shell asks the page and waits for its answer
// (prevent_close, then destroy or nothing), and closes anyway when the page
// never answers. Without a listener both end the process at once (shell.test.mjs).
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { Harness } from "./harness.mjs";
import { sleep } from "./lib/wait.mjs";

const harness = new Harness(process.env.QUORVEX_BIN);
before(() => harness.start());
after(() => harness.stop());

// The sign-in page listens to nothing; this subscribes the way the page's
// listen() does and counts the requests that arrive.
async function subscribe(app, answer) {
  const reply = await app.asyncScript(
    `const [answer, done] = arguments;
     const q = window.__QUORVEX__;
     window.__closeRequests = 0;
     const handler = q.transformCallback(() => {
       window.__closeRequests++;
       if (answer) q.invoke("plugin:window|" + answer, {});
     });
     q.invoke("plugin:event|listen", { event: "window:close-requested", handler }).then(
       (id) => done({ ok: true, id }), (e) => done({ ok: false, e: String(e) }));`,
    [answer],
  );
  assert.equal(reply.ok, true, JSON.stringify(reply));
}

const requests = (app) => app.script("return window.__closeRequests");
const running = (app) => {
  try {
    process.kill(app.pid(), 0);
    return true;
  } catch {
    return false;
  }
};

test("a page that holds the request keeps the application until it ends it itself", async () => {
  const app = await harness.launch("hold");
  try {
    await subscribe(app, "prevent_close");
    await app.invoke("plugin:automation|activate_menu", { id: "quit" });
    await sleep(3000); // past the time the shell waits for an answer
    assert.equal(await requests(app), 1);
    assert.ok(running(app), "still running after the menu's quit");
    await app.invoke("plugin:window|close", {}); // the window's close asks again
    await sleep(300);
    assert.equal(await requests(app), 2);
    assert.ok(running(app), "still running after the window's close");
    await app.invoke("plugin:window|destroy", {}).catch(() => {});
    assert.equal(await app.exitStatus(), 0);
  } finally {
    await app.close();
  }
});

test("a page that answers with destroy ends it at once; one that never answers is closed anyway", async () => {
  for (const [name, answer, close] of [
    ["answers", "destroy", "plugin:window|close"],
    ["silent", null, "quit"],
  ]) {
    const app = await harness.launch(name);
    try {
      await subscribe(app, answer);
      const asked = Date.now();
      if (close === "quit") await app.invoke("plugin:automation|activate_menu", { id: "quit" });
      else await app.invoke(close, {}).catch(() => {});
      if (!answer) {
        await sleep(500);
        assert.equal(await requests(app), 1);
        assert.ok(running(app), "waits for the page's answer first");
      }
      assert.equal(await app.exitStatus(), 0, name);
      if (!answer) assert.ok(Date.now() - asked >= 1900, "closed after the wait for an answer");
    } finally {
      await app.close();
    }
  }
});
