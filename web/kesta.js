// SPDX-License-Identifier: Apache-2.0
// The browser's client of kesta serve, the print service on the user's own
// machine: one ES module, nothing to build, nothing it depends on.
//
//   import { Kesta } from "http://127.0.0.1:9180/v1/kesta.js";
//   const k = await Kesta.connect({ token });
//   const job = await k.print({ template: "invoice", data, printer: "前台" });
//   job.on("page", (p) => show(`第 ${p.page} 页`));
//   await job.done();

export const DEFAULT_SERVICE = "http://127.0.0.1:9180";

// Codes the service answers when this site may not use it; the client adds
// "service_not_running" and "origin_refused" for what the browser hides.
const NOT_PAIRED = new Set([
  "origin_not_allowed",
  "origin_refused",
  "token_missing",
  "token_invalid",
  "pair_refused",
  "pair_expired",
]);

export class KestaError extends Error {
  constructor(code, message, { status = 0, where = "", job = null } = {}) {
    super(message);
    this.name = "KestaError";
    this.code = code;
    this.status = status;
    // The format file and line the service names ("invoice.fmt:12"), when it does.
    this.where = where;
    const m = /:(\d+)(?::|$)/.exec(where);
    this.line = m ? Number(m[1]) : 0;
    this.job = job;
  }
  // Nothing answers on the service's address: it is not running on this machine.
  get notRunning() {
    return this.code === "service_not_running";
  }
  // The service answered, but not for this site: it has to pair first.
  get notPaired() {
    return NOT_PAIRED.has(this.code);
  }
  // A printer job the printer did not take (off, unplugged, a wrong address).
  get printerUnreachable() {
    return this.code === "printer_unreachable";
  }
}

const TERMINAL = new Set(["done", "failed", "cancelled", "interrupted"]);

async function errorOf(response) {
  let code = "http_" + response.status;
  let message = `the print service answered ${response.status} ${response.statusText}`;
  let where = "";
  try {
    const v = await response.json();
    if (v && v.error) {
      code = v.error.code || code;
      message = v.error.message || message;
      where = v.error.where || "";
    }
  } catch {
    // not JSON: the status says it
  }
  return new KestaError(code, message, { status: response.status, where });
}

// A job that failed, as a KestaError; a printer that did not take the job
// gets a code of its own so that a page can say so plainly.
function jobError(j) {
  const e = j.error || {};
  let code = e.code || j.state;
  if (j.output === "printer" && (code === "output" || code === "printer"))
    code = "printer_unreachable";
  const message =
    e.message ||
    (j.state === "interrupted"
      ? "the service stopped while the job was printing; it may have printed"
      : `the job is ${j.state}`);
  const err = new KestaError(code, message, { where: e.where || "", job: j });
  err.serviceCode = e.code || "";
  return err;
}

class Emitter {
  constructor() {
    this._handlers = new Map();
  }
  on(type, handler) {
    if (!this._handlers.has(type)) this._handlers.set(type, new Set());
    this._handlers.get(type).add(handler);
    return this;
  }
  off(type, handler) {
    this._handlers.get(type)?.delete(handler);
    return this;
  }
  _emit(type, value) {
    for (const h of [...(this._handlers.get(type) || [])]) {
      try {
        h(value);
      } catch (e) {
        setTimeout(() => {
          throw e;
        });
      }
    }
  }
}

export class KestaJob extends Emitter {
  constructor(client, state) {
    super();
    this.client = client;
    this.id = state.id;
    this.state = state;
    this._lastPage = 0;
    this._ended = null;
    // What the job said before a handler was there: a page's events may
    // come before print() resolves, so a handler added later gets them too.
    this._said = [];
    this._end = new Promise((resolve, reject) => {
      this._resolve = resolve;
      this._reject = reject;
    });
    this._end.catch(() => {}); // a failure is for those who wait on it
  }

  on(type, handler) {
    super.on(type, handler);
    const said = this._said.filter(([t]) => t === type);
    if (said.length) queueMicrotask(() => said.forEach(([, v]) => handler(v)));
    return this;
  }

  _emit(type, value) {
    if (type !== "state") this._said.push([type, value]);
    super._emit(type, value);
  }

  // Takes the job's state from an event or a GET, and says what changed, in
  // order: each page once, then how it ended.
  _update(j) {
    if (this._ended) return;
    this.state = j;
    if (j.state === "running" && j.page > this._lastPage) {
      this._lastPage = j.page;
      this._emit("page", { page: j.page, pages: j.pages, job: this });
    }
    if (!TERMINAL.has(j.state)) {
      this._emit("state", j);
      return;
    }
    this._ended = j.state;
    this._emit("state", j);
    this.client._forget(this);
    if (j.state === "done") {
      this._emit("done", j);
      this._resolve(j);
    } else {
      const err = jobError(j);
      this._emit("failed", err);
      this._reject(err);
    }
  }

  // Resolves with the job's last state once it is done; rejects with a
  // KestaError when it failed, was cancelled or interrupted.
  done() {
    return this._end;
  }

  // The PDF (or the text) of a done document job, as a Blob.
  async pdf() {
    await this._end;
    const r = await this.client._fetch(`/v1/jobs/${this.id}/document`);
    return r.blob();
  }

  // Page n (from 1) of a done PNG job, as a Blob (URL.createObjectURL shows it).
  async pageImage(n) {
    await this._end;
    if (!Number.isInteger(n) || n < 1)
      throw new KestaError("no_page", `a page is a number from 1, not ${n}`);
    const r = await this.client._fetch(`/v1/jobs/${this.id}/pages/${n}.png`);
    return r.blob();
  }

  // Cancels a job still waiting in its queue.
  async cancel() {
    const r = await this.client._fetch(`/v1/jobs/${this.id}`, { method: "DELETE" });
    this._update(await r.json());
    return this.state;
  }

  // Asks the service again (after a lost connection, or when in doubt).
  async refresh() {
    const r = await this.client._fetch(`/v1/jobs/${this.id}`);
    this._update(await r.json());
    return this.state;
  }
}

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

export class Kesta extends Emitter {
  constructor(service, token) {
    super();
    this.service = service.replace(/\/+$/, "");
    this.token = token;
    this._jobs = new Map();
    this._early = new Map(); // events of jobs whose 202 is still on its way
    this._socket = null;
    this._opening = null;
    this._closed = false;
    this._retry = 250;
  }

  // Connects to the service at options.service (http://127.0.0.1:9180 by
  // default) with this site's token, or pairs first (options.pair: true):
  // the service shows its user a code, options.onCode gets it to show the
  // same, and options.onToken gets the token to keep once the user agreed.
  static async connect(options = {}) {
    const service = options.service || DEFAULT_SERVICE;
    let token = options.token;
    if (!token && options.pair) token = await Kesta.pair(service, options);
    if (!token)
      throw new KestaError(
        "token_missing",
        "this site has no token for the print service: pair it first",
      );
    const k = new Kesta(service, token);
    await k.printers(); // the service is there and takes the token
    return k;
  }

  // Pairs this site (the page's origin) with the service; resolves with the
  // token once the machine's user confirmed with "kesta serve confirm CODE".
  static async pair(service = DEFAULT_SERVICE, options = {}) {
    service = service.replace(/\/+$/, "");
    // No body and no header of its own: a request a site not paired yet
    // may make without a preflight.
    const asked = await request(service, "/v1/pair", { method: "POST" });
    const { id, code, expires_in: expiresIn = 600 } = await asked.json();
    options.onCode?.(code, { id, expiresIn });
    const every = options.pollInterval || 1000;
    const deadline = Date.now() + (options.timeout || expiresIn * 1000);
    while (Date.now() < deadline) {
      const r = await request(service, `/v1/pair/${encodeURIComponent(id)}`);
      const v = await r.json();
      if (v.state === "paired" && v.token) {
        options.onToken?.(v.token);
        return v.token;
      }
      await sleep(every);
    }
    throw new KestaError("pair_expired", "the machine's user did not confirm the pairing in time");
  }

  async _fetch(path, init = {}) {
    const headers = { ...(init.headers || {}), Authorization: "Bearer " + this.token };
    return request(this.service, path, { ...init, headers });
  }

  // The printers the service may print to: [{name, kind, default, state}].
  async printers() {
    const r = await this._fetch("/v1/printers");
    return (await r.json()).printers;
  }

  // The amount in words ("壹仟叁佰零伍圆整") as the reports write it;
  // amount is decimal text or a number, style "cheque" or "plain".
  async moneyWords(amount, style = "cheque") {
    const r = await this._fetch("/v1/money-words", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ amount: String(amount), style }),
    });
    return (await r.json()).words;
  }

  // Submits a job: {template, data, printer | pdf: true | png: true |
  // text: true, copies, pages, dataFormat}.  Resolves with the job once the
  // service has it on disk; its events follow.
  async print(options) {
    const body = { template: options.template, data: options.data };
    if (options.pdf) body.output = "pdf";
    else if (options.png || options.preview) body.output = "png";
    else if (options.text) body.output = "text";
    else {
      body.output = "printer";
      if (options.printer) body.printer = options.printer;
    }
    if (options.dataFormat) body.dataFormat = options.dataFormat;
    if (options.copies !== undefined) body.copies = options.copies;
    // The pages a PNG preview keeps: "2", "2-5", "3-" or "-4".
    if (options.pages !== undefined) body.pageRange = String(options.pages);
    // Listening before asking, so that no event of the job is missed.
    await this._listen().catch(() => {});
    const r = await this._fetch("/v1/jobs", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify(body),
    });
    const job = new KestaJob(this, await r.json());
    this._jobs.set(job.id, job);
    job._update(job.state);
    for (const e of this._early.get(job.id) || []) job._update(e);
    this._early.delete(job.id);
    this._follow(job);
    return job;
  }

  // Closes the events' socket; the jobs the service has go on.
  close() {
    this._closed = true;
    this._socket?.close();
  }

  // Without the events' socket (a proxy that takes no WebSocket), the job
  // is asked for until the socket is back or the job ended.
  async _follow(job) {
    while (!job._ended && this._socket?.readyState !== WebSocket.OPEN && !this._closed) {
      await job.refresh().catch(() => {});
      await sleep(500);
    }
  }

  _forget(job) {
    this._jobs.delete(job.id);
  }

  _listen() {
    if (this._socket && this._socket.readyState === WebSocket.OPEN) return Promise.resolve();
    if (this._opening) return this._opening;
    const url = this.service.replace(/^http/, "ws") + "/v1/events";
    this._opening = new Promise((resolve, reject) => {
      const ws = new WebSocket(url, ["kesta.v1", "kesta.token." + this.token]);
      this._socket = ws;
      ws.onopen = () => {
        this._opening = null;
        this._retry = 250;
        this._emit("connected", null);
        resolve();
        // What happened while the socket was down.
        for (const job of this._jobs.values()) job.refresh().catch(() => {});
      };
      ws.onmessage = (m) => this._event(m.data);
      ws.onclose = () => {
        const wasOpening = this._opening;
        this._opening = null;
        if (wasOpening) reject(new KestaError("events_lost", "the events' socket did not open"));
        if (this._closed) return;
        this._emit("disconnected", null);
        // Reconnected while jobs are still to be followed, a little later each time.
        if (this._jobs.size) {
          setTimeout(() => this._listen().catch(() => {}), this._retry);
          this._retry = Math.min(this._retry * 2, 5000);
        }
      };
    });
    return this._opening;
  }

  _event(text) {
    let e;
    try {
      e = JSON.parse(text);
    } catch {
      return;
    }
    if (e.type === "job") {
      const job = this._jobs.get(e.id);
      if (job) job._update(e);
      else {
        const list = this._early.get(e.id) || [];
        list.push(e);
        this._early.set(e.id, list);
        if (this._early.size > 200) this._early.delete(this._early.keys().next().value);
      }
      this._emit("job", e);
    } else if (e.type === "printer") {
      this._emit("printer", e);
    }
  }
}

// One request to the service, its failures as KestaError.  A request the
// browser cannot make at all is either a service that is not there or one
// that refused this site (its answer then carries no CORS header, so the
// browser hides it): a request that needs no CORS tells the two apart.
async function request(service, path, init = {}) {
  let r;
  try {
    r = await fetch(service + path, { ...init, cache: "no-store" });
  } catch (first) {
    let reached = false;
    try {
      await fetch(service + "/v1/kesta.js", { mode: "no-cors", cache: "no-store" });
      reached = true;
    } catch {
      // nothing answers
    }
    if (reached)
      throw new KestaError(
        "origin_refused",
        "the print service refused this site: it is not paired (the machine's user runs " +
          `"kesta serve pair ${globalThis.location ? location.origin : "ORIGIN"}")`,
      );
    throw new KestaError(
      "service_not_running",
      `the print service is not running on this machine (nothing answers at ${service}): ${first.message}`,
    );
  }
  if (!r.ok) throw await errorOf(r);
  return r;
}

export default Kesta;
