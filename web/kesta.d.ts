// SPDX-License-Identifier: Apache-2.0
// Declarations of kesta.js, the browser's client of kesta serve.

export declare const DEFAULT_SERVICE: string;

/** A printer as GET /v1/printers lists it. */
export interface Printer {
  name: string;
  kind: "queue" | "device" | "configured";
  default: boolean;
  state: "idle" | "printing" | "stopped" | "unreachable" | "unknown";
}

/** A job as the service shows it (GET /v1/jobs/ID and its events). */
export interface JobState {
  id: string;
  state: "queued" | "running" | "done" | "failed" | "cancelled" | "interrupted";
  template: string;
  output: "printer" | "pdf" | "png" | "text";
  printer?: string;
  page: number;
  pages: number;
  error?: { code: string; message: string; where?: string };
  documentHref?: string;
  pagesHref?: string;
}

export interface PageEvent {
  page: number;
  pages: number;
  job: KestaJob;
}

export interface PrinterEvent {
  type: "printer";
  printer: string;
  state: string;
  message: string;
}

export declare class KestaError extends Error {
  /** The service's code (origin_not_allowed, unknown_template, format_file...), or the client's:
   * service_not_running, origin_refused, printer_unreachable, events_lost. */
  readonly code: string;
  /** The service's own code for a failed job, where the client gave it one of its own. */
  readonly serviceCode?: string;
  /** The HTTP status, 0 where none came. */
  readonly status: number;
  /** The file and line the service named ("invoice.fmt:12"), or "". */
  readonly where: string;
  /** The line in where, 0 when none. */
  readonly line: number;
  /** The job's last state, for a job that failed. */
  readonly job: JobState | null;
  /** Nothing answers on the service's address: it is not running on this machine. */
  readonly notRunning: boolean;
  /** The service answered, but this site is not paired (or its token is wrong). */
  readonly notPaired: boolean;
  /** The printer did not take the job. */
  readonly printerUnreachable: boolean;
}

export interface PrintOptions {
  /** A format file's name in the service's template folder, without .fmt. */
  template: string;
  /** The JSON report of `kesta run`, or CSV / JSON Lines text with dataFormat. */
  data: object | string;
  dataFormat?: "csv" | "jsonl";
  /** A printer GET /v1/printers lists; the default printer when none is named. */
  printer?: string;
  pdf?: boolean;
  png?: boolean;
  preview?: boolean;
  text?: boolean;
  /** Copies of a printer job. */
  copies?: number;
  /** The pages a PNG job keeps: "2", "2-5", "3-" or "-4" (sent as pageRange). */
  pages?: string | number;
}

export declare class KestaJob {
  readonly id: string;
  readonly state: JobState;
  on(type: "page", handler: (e: PageEvent) => void): this;
  on(type: "done", handler: (j: JobState) => void): this;
  on(type: "failed", handler: (e: KestaError) => void): this;
  on(type: "state", handler: (j: JobState) => void): this;
  off(type: string, handler: (...args: any[]) => void): this;
  /** Resolves once done; rejects with a KestaError when failed, cancelled or interrupted. */
  done(): Promise<JobState>;
  /** The PDF (or text) of a done document job. */
  pdf(): Promise<Blob>;
  /** Page n (from 1) of a done PNG job. */
  pageImage(n: number): Promise<Blob>;
  /** Cancels a job still queued. */
  cancel(): Promise<JobState>;
  refresh(): Promise<JobState>;
}

export interface ConnectOptions {
  /** The service's address; http://127.0.0.1:9180 by default. */
  service?: string;
  /** This site's token, from an earlier pairing or `kesta serve pair ORIGIN`. */
  token?: string;
  /** Pair first when there is no token. */
  pair?: boolean;
  /** The code the machine's user confirms with `kesta serve confirm CODE`. */
  onCode?: (code: string, info: { id: string; expiresIn: number }) => void;
  /** The token to keep (localStorage), once the user confirmed. */
  onToken?: (token: string) => void;
  pollInterval?: number;
  timeout?: number;
}

export declare class Kesta {
  readonly service: string;
  readonly token: string;
  static connect(options?: ConnectOptions): Promise<Kesta>;
  static pair(service?: string, options?: ConnectOptions): Promise<string>;
  printers(): Promise<Printer[]>;
  moneyWords(amount: string | number, style?: "cheque" | "plain"): Promise<string>;
  print(options: PrintOptions): Promise<KestaJob>;
  on(type: "printer", handler: (e: PrinterEvent) => void): this;
  on(type: "job", handler: (j: JobState & { type: "job" }) => void): this;
  on(type: "connected" | "disconnected", handler: () => void): this;
  off(type: string, handler: (...args: any[]) => void): this;
  close(): void;
}

export default Kesta;
