// SPDX-License-Identifier: Apache-2.0
/**
 * @file kesta_printers.h
 * @brief The printers a report can go to, as KESTA sees them: the print
 * server's queues and the printer device nodes, the default printer, and
 * the print server's name.
 *
 * A front end lists these for its user to choose from; any name listed can
 * be given to KESTA as the printer (PRINTER_NAME, KestaOutput::target).
 * Names are as the print server spells them (UTF-8); texts are UTF-8.
 * Every call asks anew: nothing is cached between calls.  The calls may be
 * made from any thread.
 */
#ifndef KESTA_PRINTERS_H
#define KESTA_PRINTERS_H

#include <string>
#include <vector>

#include "kesta_export.h"

namespace kesta {

/** Where a printer is. */
enum class PrinterKind {
    Queue,  ///< a queue (printer or class) of the print server
    Device  ///< a printer device node (USB printer class, parallel port, USB serial adapter)
};

/** What a printer is doing, as far as KESTA can tell without a job. */
enum class PrinterState {
    Unknown,     ///< not told
    Idle,        ///< ready for a job (a device node: one that may be written)
    Printing,    ///< printing a job; a new one waits behind it
    Stopped,     ///< paused, or refusing jobs: a job would not be printed now
    Unreachable  ///< a device node that cannot be opened for writing
};

/** One printer. */
struct PrinterInfo {
    std::string name;                            ///< the name to print to
    PrinterKind kind = PrinterKind::Queue;       ///< a queue or a device node
    bool isDefault = false;                      ///< the name DefaultPrinter() returns
    PrinterState state = PrinterState::Unknown;  ///< what it is doing
};

/** The printers, and how the print server answered. */
struct PrinterList {
    /// The server's queues by name, then the device nodes by path.  Each
    /// queue once: an lpoptions instance (QUEUE/INSTANCE) prints to its queue.
    std::vector<PrinterInfo> printers;
    /// False when no print server answered (the list then holds the device
    /// nodes only).
    bool serverReached = false;
    /// Empty when the server listed its queues; else why it did not
    /// ("cannot reach the print server HOST:PORT: Connection refused").
    std::string error;
};

/**
 * The print server's queues and the printer device nodes.  A server that
 * does not answer is no failure of the call: serverReached says so.
 */
KESTA_API PrinterList ListPrinters();

/**
 * The printer a report goes to when neither the format file nor the client
 * names one: LPDEST, else PRINTER (but not "lp"), else the default of the
 * user's lpoptions, else the print server's.  An instance (QUEUE/INSTANCE)
 * names its queue.  Named by the environment, it is returned whether or not
 * it exists or a server answers.  Empty when there is none.
 */
KESTA_API std::string DefaultPrinter();

/**
 * The print server that KESTA asks for its queues: "HOST:PORT", or the path
 * of its local socket (CUPS_SERVER, else the client configuration).
 */
KESTA_API std::string PrintServerName();

}  // namespace kesta

#endif
