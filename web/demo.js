// SPDX-License-Identifier: Apache-2.0
// The demo page: an invoice previewed, printed or downloaded through kesta
// serve.  Served by the service at "/", or by any site that names the
// service with ?service=http://127.0.0.1:9180.
const $ = (id) => document.getElementById(id);
const params = new URLSearchParams(location.search);
const service = (params.get("service") || location.origin).replace(/\/+$/, "");
const tokenKey = "kesta.token:" + service;

let Kesta = null;
let client = null;
let pages = []; // object URLs of the preview's pages
let shown = 0;
let zoom = 100;
let previewTimer = 0;
let previewRun = 0;
let wordsRun = 0;

const rows = [
  ["打印纸 A4", 20, "28.50"],
  ["针式色带", 12, "15.00"],
  ["账簿(三栏)", 50, "9.90"],
  ["复写纸", 5, "12.00"],
];

// Amounts in cents, from decimal text, so that a sum is exact.
function cents(text) {
  const m = /^\s*(\d{0,12})(?:\.(\d{0,2})\d*)?\s*$/.exec(String(text));
  if (!m || (m[1] === "" && !m[2])) return null;
  return Number(m[1] || 0) * 100 + Number((m[2] || "").padEnd(2, "0"));
}
const decimal = (c) => `${Math.floor(c / 100)}.${String(c % 100).padStart(2, "0")}`;

function describe(err) {
  if (err.notRunning) return "本机的打印服务没有运行：请在本机启动 kesta serve。";
  if (err.notPaired)
    return `本网站尚未与打印服务配对（${err.code}）：请本机用户运行 “kesta serve pair ${location.origin}”，或点击“请求配对”。`;
  if (err.printerUnreachable) return `打印机无法连接：${err.message}`;
  const line = err.line ? `（第 ${err.line} 行，${err.where}）` : err.where ? `（${err.where}）` : "";
  return `出错了：${err.message}${line}  [${err.code}]`;
}

function kindOf(err) {
  if (err.notRunning) return "not-running";
  if (err.notPaired) return "not-paired";
  if (err.printerUnreachable) return "printer-unreachable";
  return "other";
}

function showError(err) {
  const box = $("error");
  if (!err) {
    box.hidden = true;
    box.textContent = "";
    delete box.dataset.kind;
    delete box.dataset.code;
    return;
  }
  box.hidden = false;
  box.textContent = err.code ? describe(err) : `出错了：${err.message || err}`;
  box.dataset.kind = err.code ? kindOf(err) : "other";
  box.dataset.code = err.code || "";
}

function serviceState(text, state) {
  $("service-state").textContent = text;
  $("service-state").dataset.state = state;
}

function progress(text, state) {
  $("progress").textContent = text;
  $("progress").dataset.state = state;
}

function logEvent(text, state) {
  const li = document.createElement("li");
  li.textContent = text;
  li.dataset.state = state;
  $("events").append(li);
  li.scrollIntoView({ block: "nearest" });
}

function addRow([name, qty, price] = ["", 1, "0.00"]) {
  const tr = document.createElement("tr");
  tr.innerHTML =
    '<td><input class="name" aria-label="品名"></td>' +
    '<td><input class="qty" type="number" min="0" step="1" inputmode="numeric" aria-label="数量"></td>' +
    '<td><input class="price" inputmode="decimal" aria-label="单价"></td>' +
    '<td class="amount"></td>' +
    '<td><button type="button" class="secondary remove" aria-label="删除这一行">×</button></td>';
  tr.querySelector(".name").value = name;
  tr.querySelector(".qty").value = qty;
  tr.querySelector(".price").value = price;
  tr.querySelector(".remove").onclick = () => {
    tr.remove();
    changed();
  };
  $("items").tBodies[0].append(tr);
}

// The form as the invoice template's data: the JSON report of kesta run.
function invoiceData() {
  let total = 0;
  const body = [];
  for (const tr of $("items").tBodies[0].rows) {
    const qty = Math.max(0, Math.trunc(Number(tr.querySelector(".qty").value) || 0));
    const price = cents(tr.querySelector(".price").value) ?? 0;
    const amount = qty * price;
    total += amount;
    tr.querySelector(".amount").textContent = decimal(amount);
    body.push({
      section: "明细",
      values: {
        品名: tr.querySelector(".name").value,
        数量: qty,
        单价: price / 100,
        金额: amount / 100,
      },
    });
  }
  return {
    total: decimal(total),
    report: {
      header: {
        section: "发票抬头",
        values: { 客户: $("customer").value, 日期: $("date").value, 发票号: $("number").value },
      },
      body,
      footer: { section: "续页" },
      last_footer: {
        section: "发票结尾",
        values: { 合计: { sum: "金额" }, 大写: { capitals: { sum: "金额" }, style: "cheque" } },
      },
    },
  };
}

async function updateWords(total) {
  const run = ++wordsRun;
  try {
    const words = await client.moneyWords(total, "cheque");
    if (run === wordsRun) $("words").textContent = words;
  } catch (err) {
    if (run === wordsRun) showError(err);
  }
}

function showPage(n) {
  if (!pages.length) {
    $("page-image").hidden = true;
    $("page-label").textContent = "—";
    return;
  }
  shown = Math.min(Math.max(n, 1), pages.length);
  $("page-image").src = pages[shown - 1];
  $("page-image").hidden = false;
  $("page-image").style.width = zoom + "%";
  $("page-label").textContent = `第 ${shown} 页 / 共 ${pages.length} 页`;
  $("zoom-label").textContent = zoom + "%";
}

async function preview() {
  const run = ++previewRun;
  const { report, total } = invoiceData();
  try {
    const job = await client.print({ template: "invoice", data: report, png: true });
    const last = await job.done();
    const images = [];
    for (let n = 1; n <= last.pages; ++n) images.push(URL.createObjectURL(await job.pageImage(n)));
    if (run !== previewRun) return images.forEach((u) => URL.revokeObjectURL(u));
    pages.forEach((u) => URL.revokeObjectURL(u));
    pages = images;
    $("preview").dataset.pages = String(pages.length);
    $("preview").dataset.total = total; // what the pages shown add up to
    showPage(shown || 1);
  } catch (err) {
    if (run === previewRun) showError(err);
  }
}

function changed() {
  const { total } = invoiceData();
  $("total").textContent = total;
  if (!client) return;
  updateWords(total);
  clearTimeout(previewTimer);
  previewTimer = setTimeout(preview, 600);
}

// Follows a job on the page: each page as it is made, then how it ended.
function follow(job, what) {
  $("events").replaceChildren();
  progress(`${what}：已排队`, "queued");
  logEvent(`任务 ${job.id.slice(0, 8)} 已排队`, "queued");
  job.on("page", ({ page, pages: total }) => {
    const of = total ? `，共 ${total} 页` : "";
    progress(`${what}：正在处理第 ${page} 页${of}`, "running");
    logEvent(`第 ${page} 页`, "page");
  });
  job.on("done", (j) => {
    progress(`${what}：完成，共 ${j.pages} 页`, "done");
    logEvent("完成", "done");
  });
  job.on("failed", (err) => {
    progress(`${what}：失败`, "failed");
    logEvent(`失败：${err.code}`, "failed");
    showError(err);
  });
  return job.done();
}

async function printInvoice() {
  showError(null);
  const printer = $("printer").value;
  try {
    const job = await client.print({ template: "invoice", data: invoiceData().report, printer });
    await follow(job, `打印到 ${printer}`);
  } catch (err) {
    showError(err);
  }
}

async function downloadPdf() {
  showError(null);
  try {
    const job = await client.print({ template: "invoice", data: invoiceData().report, pdf: true });
    await follow(job, "生成 PDF");
    const url = URL.createObjectURL(await job.pdf());
    const a = document.createElement("a");
    a.href = url;
    a.download = `发票-${$("number").value || job.id}.pdf`.replace(/[\\/:*?"<>|]/g, "_");
    document.body.append(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(url), 60000);
  } catch (err) {
    showError(err);
  }
}

const STATES = { idle: "空闲", printing: "打印中", stopped: "已停止", unreachable: "无法连接", failing: "出错" };

// A printer's state as it changes (or a printer that failed a job).
function printerEvent(e) {
  const state = STATES[e.state] || e.state;
  logEvent(`打印机 ${e.printer}：${state}${e.message ? "，" + e.message : ""}`, "printer");
  for (const o of $("printer").options)
    if (o.value === e.printer) o.textContent = `${o.dataset.label} · ${state}`;
}

async function listPrinters() {
  const list = await client.printers();
  const select = $("printer");
  select.replaceChildren();
  for (const p of list) {
    const o = document.createElement("option");
    o.value = p.name;
    o.dataset.label = p.name + (p.default ? "（默认）" : "");
    o.textContent = o.dataset.label + (STATES[p.state] ? ` · ${STATES[p.state]}` : "");
    o.selected = p.default;
    select.append(o);
  }
  return list;
}

async function connect(token) {
  showError(null);
  try {
    if (!Kesta) ({ Kesta } = await import(service + "/v1/kesta.js"));
    client = await Kesta.connect({ service, token });
    localStorage.setItem(tokenKey, token);
    const list = await listPrinters();
    serviceState(`已连接 ${service}，${list.length} 台打印机`, "ok");
    $("print-button").disabled = !list.length;
    $("pdf-button").disabled = false;
    client.on("printer", printerEvent);
    changed();
  } catch (err) {
    client = null;
    serviceState("未连接", "error");
    // The module itself did not load: nothing answers at the service's address.
    showError(err.code ? err : { code: "service_not_running", notRunning: true, message: err.message });
  }
}

async function pair() {
  showError(null);
  try {
    if (!Kesta) ({ Kesta } = await import(service + "/v1/kesta.js"));
    const token = await Kesta.pair(service, {
      onCode: (code) => {
        $("pair-code").hidden = false;
        $("pair-code").textContent = `配对码 ${code}：请在本机运行 “kesta serve confirm ${code}” 确认。`;
        $("pair-code").dataset.code = code;
      },
    });
    $("pair-code").textContent = "配对成功。";
    $("token").value = token;
    await connect(token);
  } catch (err) {
    $("pair-code").hidden = true;
    showError(err.code ? err : { message: err.message });
  }
}

$("service").value = service;
$("service").onchange = () => {
  const url = new URL(location.href);
  url.searchParams.set("service", $("service").value);
  location.href = url.toString();
};
$("connect-button").onclick = () => connect($("token").value.trim());
$("pair-button").onclick = pair;
$("add-item").onclick = () => {
  addRow();
  changed();
};
$("invoice").addEventListener("input", changed);
$("print-button").onclick = printInvoice;
$("pdf-button").onclick = downloadPdf;
$("page-prev").onclick = () => showPage(shown - 1);
$("page-next").onclick = () => showPage(shown + 1);
$("zoom-in").onclick = () => {
  zoom = Math.min(zoom + 25, 300);
  showPage(shown);
};
$("zoom-out").onclick = () => {
  zoom = Math.max(zoom - 25, 50);
  showPage(shown);
};
for (const r of rows) addRow(r);
$("total").textContent = invoiceData().total;

const saved = localStorage.getItem(tokenKey);
if (saved) {
  $("token").value = saved;
  connect(saved);
} else {
  serviceState("未连接：请输入令牌或请求配对", "unknown");
}
