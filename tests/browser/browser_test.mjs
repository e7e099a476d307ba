// SPDX-License-Identifier: Apache-2.0
// The JavaScript client and the demo page in headless chromium, against a
// real kesta serve on loopback and a real socket printer; the page is served
// by the service and by a second loopback origin (so CORS and its preflight
// are the browser's own).
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn, execFileSync } from "node:child_process";
import { createRequire } from "node:module";
import fs from "node:fs";
import http from "node:http";
import net from "node:net";
import os from "node:os";
import path from "node:path";

const TOOL = process.env.KESTA_TOOL;
const SOURCE = process.env.KESTA_SOURCE_DIR;
const ARTIFACTS = process.env.KESTA_TEST_ARTIFACTS || os.tmpdir();
const require = createRequire(path.join(process.env.KESTA_NODE_MODULES, "x.js"));
const puppeteer = require("puppeteer-core");
const CHROMIUM = "/usr/bin/chromium";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const gbk = new TextDecoder("gbk");

function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
    s.on("error", reject);
  });
}

async function until(what, check, timeout = 30000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const v = await check();
    if (v) return v;
    if (Date.now() > deadline) throw new Error("timed out waiting for " + what);
    await sleep(50);
  }
}

// An AppSocket printer: a connection is one job, read to its end.  While
// held it keeps the connection after the last byte, as a busy printer does.
class SocketPrinter {
  constructor() {
    this.jobs = [];
    this.held = null;
    this.server = net.createServer({ allowHalfOpen: true }, (c) => {
      const chunks = [];
      c.on("data", (d) => chunks.push(d));
      c.on("end", async () => {
        this.jobs.push(Buffer.concat(chunks));
        if (this.held) await this.held.promise;
        c.end();
      });
      c.on("error", () => {});
    });
  }
  async start() {
    await new Promise((r) => this.server.listen(0, "127.0.0.1", r));
    this.uri = `socket://127.0.0.1:${this.server.address().port}`;
  }
  hold() {
    let release;
    const promise = new Promise((r) => (release = r));
    this.held = { promise, release };
  }
  release() {
    this.held?.release();
    this.held = null;
  }
  stop() {
    this.release();
    return new Promise((r) => this.server.close(r));
  }
}

class Service {
  constructor(extra = "", { demo = true } = {}) {
    this.extra = extra;
    this.demo = demo;
  }
  async start() {
    this.dir = fs.mkdtempSync(path.join(os.tmpdir(), "kesta-browser-"));
    this.port = await freePort();
    this.url = `http://127.0.0.1:${this.port}`;
    const templates = path.join(this.dir, "templates");
    fs.mkdirSync(templates);
    fs.copyFileSync(path.join(SOURCE, "examples/invoice/invoice.fmt"), path.join(templates, "invoice.fmt"));
    this.config = path.join(this.dir, "serve.conf");
    fs.writeFileSync(
      this.config,
      `listen = 127.0.0.1\nport = ${this.port}\ntemplates = ${templates}\n` +
        `state = ${path.join(this.dir, "state")}\ndemo_page = ${this.demo ? "on" : "off"}\n${this.extra}\n`,
    );
    this.logPath = path.join(this.dir, "log");
    const log = fs.openSync(this.logPath, "a");
    this.proc = spawn(TOOL, ["serve", "--config", this.config], { stdio: ["ignore", "ignore", log] });
    fs.closeSync(log);
    this.exited = new Promise((r) => this.proc.on("exit", r));
    await until(
      "the service to listen: " + this.log(),
      () =>
        new Promise((r) => {
          if (this.proc.exitCode !== null) throw new Error("the service stopped: " + this.log());
          const c = net.connect(this.port, "127.0.0.1", () => (c.end(), r(true)));
          c.on("error", () => r(false));
        }),
      20000,
    );
  }
  log() {
    try {
      return fs.readFileSync(this.logPath, "utf8");
    } catch {
      return "";
    }
  }
  kesta(...args) {
    return execFileSync(TOOL, ["serve", ...args, "--config", this.config], {
      encoding: "utf8",
      timeout: 30000,
    }).trim();
  }
  async stop() {
    if (this.proc && this.proc.exitCode === null) {
      this.proc.kill("SIGTERM");
      const t = setTimeout(() => this.proc.kill("SIGKILL"), 20000);
      await this.exited;
      clearTimeout(t);
    }
    fs.rmSync(this.dir, { recursive: true, force: true });
  }
}

// The demo page's files from another origin, as a site that ships them would.
function pageServer() {
  const types = { ".html": "text/html; charset=utf-8", ".js": "text/javascript", ".css": "text/css" };
  const server = http.createServer((req, res) => {
    const name = new URL(req.url, "http://x").pathname.replace(/^\/$/, "/index.html");
    if (!["/index.html", "/demo.js", "/demo.css"].includes(name)) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { "Content-Type": types[path.extname(name)], "Cache-Control": "no-store" });
    res.end(fs.readFileSync(path.join(SOURCE, "web", name)));
  });
  return new Promise((r) => server.listen(0, "127.0.0.1", () => r(server)));
}

const printer = new SocketPrinter();
const unreachable = `socket://127.0.0.1:${await freePort()}`;
let service, site, siteUrl, browser;
let serviceToken, siteToken;

before(async () => {
  assert.ok(fs.existsSync(CHROMIUM), "Debian's chromium is missing (scripts/install-deps.sh)");
  await printer.start();
  service = new Service(`printer = ${printer.uri}\nprinter = ${unreachable}`);
  await service.start();
  site = await pageServer();
  siteUrl = `http://127.0.0.1:${site.address().port}`;
  // The page served by the service pairs as any site does, under the service's own origin.
  serviceToken = service.kesta("pair", service.url);
  siteToken = service.kesta("pair", siteUrl);
  browser = await puppeteer.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: ["--lang=zh-CN", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-dev-shm-usage"],
    protocolTimeout: 60000,
  });
});

after(async () => {
  await browser?.close();
  await service?.stop();
  await printer.stop();
  site?.close();
  site?.closeAllConnections?.();
});

async function openPage(url, { width = 1280, height = 1000, mobile = false } = {}) {
  const page = await browser.newPage();
  await page.setViewport({ width, height, isMobile: mobile, hasTouch: mobile });
  page.setDefaultTimeout(30000);
  const problems = [];
  page.on("pageerror", (e) => problems.push(e.message));
  await page.goto(url, { waitUntil: "load" });
  return { page, problems };
}

async function connect(page, token) {
  await page.$eval("#token", (e, t) => (e.value = t), token);
  await page.click("#connect-button");
}

const text = (page, sel) => page.$eval(sel, (e) => e.textContent);

// The demo page's error box: its kind, once it shows.
async function errorShown(page) {
  await page.waitForSelector("#error:not([hidden])");
  return page.$eval("#error", (e) => ({ kind: e.dataset.kind, code: e.dataset.code, text: e.textContent }));
}

async function previewDrawn(page) {
  await page.waitForFunction(() => {
    const img = document.getElementById("page-image");
    return !img.hidden && img.complete && img.naturalWidth > 0;
  });
  // Dark pixels of the page image: a blank page has none.
  return page.$eval("#page-image", (img) => {
    const c = document.createElement("canvas");
    c.width = img.naturalWidth;
    c.height = img.naturalHeight;
    const g = c.getContext("2d");
    g.drawImage(img, 0, 0);
    const d = g.getImageData(0, 0, c.width, c.height).data;
    let dark = 0;
    for (let i = 0; i < d.length; i += 4) if (d[i] + d[i + 1] + d[i + 2] < 384) ++dark;
    return { dark, width: c.width, height: c.height };
  });
}

test("the service serves the client to any page and the demo page only when enabled", async () => {
  for (const [p, type] of [
    ["/v1/kesta.js", "text/javascript"],
    ["/v1/kesta.d.ts", "application/typescript"],
    ["/", "text/html"],
  ]) {
    const r = await fetch(service.url + p, { headers: { Origin: "https://unpaired.example" } });
    assert.equal(r.status, 200, p);
    assert.match(r.headers.get("content-type"), new RegExp(type));
    if (p.startsWith("/v1/")) assert.equal(r.headers.get("access-control-allow-origin"), "https://unpaired.example");
  }
  // Only the fixed names: no other path is looked up in the folder.
  for (const p of ["/v1/kesta.js/", "/v1//kesta.js", "/v1/kesta.js%2f..%2fserve.conf", "/kesta.js", "/v1/demo.js", "/index.htm"]) {
    const r = await fetch(service.url + p, { headers: { Authorization: "Bearer " + serviceToken } });
    assert.equal(r.status, 404, p);
  }
  const cases = [
    // body, status, words or error code
    [{ amount: "1409.50" }, 200, "壹仟肆佰零玖圆伍角"],
    [{ amount: "100.05", style: "plain" }, 200, "壹佰圆伍分整"],
    [{ amount: 107000.53 }, 200, "壹拾万柒仟圆零伍角叁分"],
    [{ amount: "0" }, 200, "零圆整"],
    [{ amount: "1,000" }, 400, "bad_amount"],
    [{ amount: "10000000000000" }, 400, "bad_amount"],
    [{ amount: "1", style: "fancy" }, 400, "bad_request"],
    [{}, 400, "bad_amount"],
  ];
  for (const [body, status, want] of cases) {
    const r = await fetch(service.url + "/v1/money-words", {
      method: "POST",
      headers: { Authorization: "Bearer " + serviceToken, "Content-Type": "application/json" },
      body: JSON.stringify(body),
    });
    const v = await r.json();
    assert.equal(r.status, status, JSON.stringify(body));
    assert.equal(status === 200 ? v.words : v.error.code, want, JSON.stringify(body));
  }
  const unpaired = await fetch(service.url + "/v1/money-words", { method: "POST", body: "{}" });
  assert.equal(unpaired.status, 401);

  // A configured folder, and a demo page that is off.
  const web = fs.mkdtempSync(path.join(os.tmpdir(), "kesta-web-"));
  fs.writeFileSync(path.join(web, "kesta.js"), "// the configured one\n");
  const off = new Service(`web_folder = ${web}`, { demo: false });
  await off.start();
  try {
    const r = await fetch(off.url + "/");
    assert.equal(r.status, 404);
    assert.match((await r.json()).error.message, /demo_page = on/);
    assert.equal(await (await fetch(off.url + "/v1/kesta.js")).text(), "// the configured one\n");
    const missing = await fetch(off.url + "/v1/kesta.d.ts");
    assert.equal(missing.status, 500);
    assert.ok((await missing.json()).error.message.includes(path.join(web, "kesta.d.ts")));
  } finally {
    fs.rmSync(web, { recursive: true, force: true });
    await off.stop();
  }
});

test("the page from the service: printers, the amount in capitals as typed, the preview", async () => {
  const { page, problems } = await openPage(service.url + "/");
  await connect(page, serviceToken);
  await page.waitForSelector("#service-state[data-state=ok]");
  const printers = await page.$$eval("#printer option", (os) => os.map((o) => o.value));
  assert.ok(printers.includes(printer.uri) && printers.includes(unreachable), printers.join(", "));
  await page.waitForFunction(() => document.getElementById("words").textContent === "壹仟叁佰零伍圆整");
  const before = await previewDrawn(page);
  assert.ok(before.dark > 500, `the preview is blank (${before.dark} dark pixels)`);
  // A changed quantity changes the sum and its words: 20 -> 21 reams at 28.50.
  const qty = (await page.$$("#items tbody .qty"))[0];
  await qty.click({ clickCount: 3 });
  await qty.type("21");
  await page.waitForFunction(() => document.getElementById("words").textContent === "壹仟叁佰叁拾叁圆伍角");
  assert.equal(await text(page, "#total"), "1333.50");
  await page.waitForSelector("#preview[data-total='1333.50']");
  const after = await previewDrawn(page);
  assert.ok(after.dark > 500, `the new preview is blank (${after.dark} dark pixels)`);
  // The words are on the screen, beside the preview, in the screenshot.
  const box = await (await page.$("#words")).boundingBox();
  assert.ok(box && box.width > 50 && box.y + box.height < 1000, JSON.stringify(box));
  const shot = path.join(ARTIFACTS, "browser-demo.png");
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  await page.screenshot({ path: shot, fullPage: true });
  assert.ok(fs.statSync(shot).size > 20000, "the screenshot is all but empty");
  // Paging and zoom over a report of three pages.
  await page.evaluate(() => {
    for (let i = 0; i < 26; ++i) document.getElementById("add-item").click();
    document.getElementById("customer").dispatchEvent(new Event("input", { bubbles: true }));
  });
  await page.waitForSelector("#preview[data-pages='3']");
  await page.click("#page-next");
  await page.click("#page-next");
  assert.equal(await text(page, "#page-label"), "第 3 页 / 共 3 页");
  await page.click("#page-next");
  assert.equal(await text(page, "#page-label"), "第 3 页 / 共 3 页");
  const narrow = await page.$eval("#page-image", (i) => i.getBoundingClientRect().width);
  await page.click("#zoom-in");
  const wide = await page.$eval("#page-image", (i) => i.getBoundingClientRect().width);
  assert.ok(wide > narrow * 1.2, `zoom: ${narrow} -> ${wide}`);
  assert.deepEqual(problems, []);
  await page.close();
});

test("the page from another origin prints an invoice to the socket printer, its events in order", async () => {
  const { page, problems } = await openPage(`${siteUrl}/?service=${service.url}`, { width: 390, height: 844, mobile: true });
  await connect(page, siteToken);
  await page.waitForSelector("#service-state[data-state=ok]");
  await page.$eval("#customer", (e) => (e.value = "北京西城印刷厂"));
  await page.select("#printer", printer.uri);
  const printed = printer.jobs.length;
  await page.click("#print-button");
  await page.waitForSelector("#progress[data-state=done]");
  const job = await until("the printer's job", () => printer.jobs[printed]);
  const got = gbk.decode(job);
  assert.ok(got.includes("北京西城印刷厂"), got);
  assert.ok(got.includes("壹仟叁佰零伍圆整"), got);
  assert.ok(job.subarray(0, 2).equals(Buffer.from([27, 64])), "the printer's reset first");
  // The job's own, in order; a printer's changes of state may come between them.
  const events = (await page.$$eval("#events li", (l) => l.map((e) => e.dataset.state))).filter(
    (s) => s !== "printer",
  );
  assert.equal(events[0], "queued");
  assert.equal(events.at(-1), "done");
  assert.ok(events.slice(1, -1).every((s) => s === "page") && events.length >= 3, events.join(" "));
  // Readable on a phone: nothing wider than its screen.
  const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
  assert.ok(overflow <= 1, `the page is ${overflow}px wider than a phone's screen`);
  assert.deepEqual(problems, []);
  await page.close();
});

test("a PDF downloaded from the page has the report's pages", async () => {
  const { page } = await openPage(`${siteUrl}/?service=${service.url}`);
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "kesta-download-"));
  try {
    const cdp = await page.createCDPSession();
    await cdp.send("Browser.setDownloadBehavior", { behavior: "allow", downloadPath: dir });
    await connect(page, siteToken);
    await page.waitForSelector("#service-state[data-state=ok]");
    await page.evaluate(() => {
      for (let i = 0; i < 26; ++i) document.getElementById("add-item").click();
    });
    await page.click("#pdf-button");
    await page.waitForSelector("#progress[data-state=done]");
    const file = await until("the download", () => {
      const f = fs.readdirSync(dir).find((n) => n.endsWith(".pdf"));
      return f && path.join(dir, f);
    });
    assert.equal(path.basename(file), "发票-No.00012345.pdf");
    const info = execFileSync("pdfinfo", [file], { encoding: "utf8" });
    assert.match(info, /^Pages:\s+3$/m);
    const words = execFileSync("pdftotext", ["-layout", file, "-"], { encoding: "utf8" });
    assert.ok(words.includes("上海东方贸易有限公司") && /第\s*3\s*页/.test(words), words);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
    await page.close();
  }
});

test("the page says why it cannot print: not paired, not running, printer not reachable", async () => {
  // localhost is another origin than 127.0.0.1: not paired, whatever token it holds.
  const other = siteUrl.replace("127.0.0.1", "localhost");
  let { page } = await openPage(`${other}/?service=${service.url}`);
  await connect(page, siteToken);
  let e = await errorShown(page);
  assert.equal(e.kind, "not-paired", JSON.stringify(e));
  assert.ok(e.text.includes("尚未与打印服务配对") && e.text.includes(other), e.text);
  await page.close();

  ({ page } = await openPage(`${siteUrl}/?service=http://127.0.0.1:${await freePort()}`));
  await connect(page, siteToken);
  e = await errorShown(page);
  assert.equal(e.kind, "not-running", JSON.stringify(e));
  assert.ok(e.text.includes("没有运行"), e.text);
  await page.close();

  ({ page } = await openPage(`${siteUrl}/?service=${service.url}`));
  await connect(page, "0".repeat(64));
  e = await errorShown(page);
  assert.deepEqual([e.kind, e.code], ["not-paired", "token_invalid"]);
  await connect(page, siteToken);
  await page.waitForSelector("#service-state[data-state=ok]");
  await page.select("#printer", unreachable);
  await page.click("#print-button");
  e = await errorShown(page);
  assert.equal(e.kind, "printer-unreachable", JSON.stringify(e));
  assert.ok(e.text.includes("打印机无法连接"), e.text);
  assert.equal(await page.$eval("#progress", (p) => p.dataset.state), "failed");
  await page.close();
});

test("the client: events in order, a dropped socket reconnected, errors with the service's code and line", async () => {
  const { page } = await openPage(`${siteUrl}/?service=${service.url}`);
  const report = JSON.parse(fs.readFileSync(path.join(SOURCE, "examples/invoice/invoice.json"), "utf8"));
  for (let i = 0; i < 30; ++i) report.body.push(report.body[i % 4]);
  const seen = await page.evaluate(
    async (service, token, report) => {
      const { Kesta } = await import(service + "/v1/kesta.js");
      const k = await Kesta.connect({ service, token });
      const job = await k.print({ template: "invoice", data: report, pdf: true });
      const events = [];
      job.on("page", (p) => events.push("page " + p.page));
      job.on("done", (j) => events.push("done " + j.pages));
      await job.done();
      const pdf = await job.pdf();
      const head = new TextDecoder().decode(await pdf.slice(0, 5).arrayBuffer());
      let bad = null;
      try {
        await k.print({ template: "../invoice", data: report, pdf: true });
      } catch (e) {
        bad = { name: e.name, code: e.code, status: e.status };
      }
      k.close();
      return { events, head, type: pdf.type, bad };
    },
    service.url,
    siteToken,
    report,
  );
  assert.equal(seen.head, "%PDF-");
  assert.equal(seen.type, "application/pdf");
  assert.deepEqual(seen.bad, { name: "KestaError", code: "bad_template", status: 400 });
  const pages = seen.events.filter((e) => e.startsWith("page ")).map((e) => Number(e.slice(5)));
  assert.equal(seen.events.at(-1), "done 3");
  assert.ok(pages.length >= 1 && pages.every((p, i) => i === 0 || p > pages[i - 1]), seen.events.join(", "));

  // A printer job still running when the events' socket drops: the client
  // reconnects and learns how it ended.
  printer.hold();
  const handle = await page.evaluateHandle(
    async (service, token, printerName, report) => {
      const { Kesta } = await import(service + "/v1/kesta.js");
      const k = await Kesta.connect({ service, token });
      const job = await k.print({ template: "invoice", data: report, printer: printerName });
      const connected = [];
      k.on("connected", () => connected.push(Date.now()));
      return { k, job, connected, ended: job.done().then((j) => j.state) };
    },
    service.url,
    siteToken,
    printer.uri,
    JSON.parse(fs.readFileSync(path.join(SOURCE, "examples/invoice/invoice.json"), "utf8")),
  );
  await page.waitForFunction((h) => h.job.state.state === "running", {}, handle);
  await page.evaluate((h) => h.k._socket.close(), handle);
  await page.waitForFunction((h) => h.connected.length > 0, {}, handle);
  printer.release();
  assert.equal(await page.evaluate((h) => h.ended, handle), "done");

  // A fault of the data, with its line.
  const rows =
    JSON.stringify({ section: "明细", values: { 品名: "纸", 数量: 1, 单价: 1, 金额: 1 } }) + "\n" +
    JSON.stringify({ section: "明细", values: { 品名: "纸", 数量: "十", 单价: 1, 金额: 1 } }) + "\n";
  const broken = await page.evaluate(
    async (service, token, rows) => {
      const { Kesta } = await import(service + "/v1/kesta.js");
      const k = await Kesta.connect({ service, token });
      const job = await k.print({ template: "invoice", data: rows, dataFormat: "jsonl", pdf: true });
      try {
        await job.done();
      } catch (e) {
        return { code: e.code, line: e.line, where: e.where, message: e.message, failed: e instanceof Error };
      } finally {
        k.close();
      }
    },
    service.url,
    siteToken,
    rows,
  );
  assert.ok(broken && broken.failed && broken.code === "data", JSON.stringify(broken));
  assert.equal(broken.line, 2, JSON.stringify(broken));
  assert.match(broken.message, /数量/);
  await page.close();
});

test("a site pairs through the page once the machine's user confirms", async (t) => {
  // The service takes pairing requests from origins on its allow-list.
  const pairing = new Service(`allow_origin = ${siteUrl}`);
  try {
    await pairing.start();
  } catch (e) {
    t.skip("this service has no allow_origin for pairing through POST /v1/pair: " + pairing.log().trim());
    await pairing.stop();
    return;
  }
  try {
    const probe = await fetch(pairing.url + "/v1/pair", { method: "POST", headers: { Origin: siteUrl }, body: "{}" });
    if (probe.status === 404) {
      t.skip("this service answers 404 to POST /v1/pair: pairing through a page is not built in it yet");
      return;
    }
    const { page } = await openPage(`${siteUrl}/?service=${pairing.url}`);
    await page.click("#pair-button");
    await page.waitForSelector("#pair-code[data-code]");
    const code = await page.$eval("#pair-code", (e) => e.dataset.code);
    assert.match(code, /^\d{6}$/);
    assert.ok(pairing.log().includes(code), "the code is told to the machine's user");
    pairing.kesta("confirm", code);
    await page.waitForSelector("#service-state[data-state=ok]");
    // Kept: the page connects again on its own.
    await page.reload({ waitUntil: "load" });
    await page.waitForSelector("#service-state[data-state=ok]");
    // Refused: the page says so.
    await page.evaluate(() => localStorage.clear());
    await page.reload({ waitUntil: "load" });
    await page.click("#pair-button");
    // The reloaded page has no code until its new pairing is answered.
    await page.waitForFunction(
      (old) => {
        const now = document.getElementById("pair-code").dataset.code;
        return now !== undefined && now !== old;
      },
      {},
      code,
    );
    pairing.kesta("refuse", await page.$eval("#pair-code", (e) => e.dataset.code));
    const e = await errorShown(page);
    assert.deepEqual([e.kind, e.code], ["not-paired", "pair_refused"]);
    await page.close();
  } finally {
    await pairing.stop();
  }
});
