// The IPP operations the application answers itself, in place of PAPPL
// 1.3.1's, each with exactly one response:
// - Cancel-My-Jobs cancels the requester's own jobs, those job-ids names or
//   else all that have not ended, and needs no administrator; Cancel-Jobs
//   does the same with anyone's jobs, for an administrator (PAPPL cancelled
//   every job of the printer for both, whatever job-ids said). When one of
//   the jobs named cannot be cancelled (another's, ended, unknown) none is,
//   and those are returned in job-ids in the unsupported group.
// - Identify-Printer: the family's command language has no command by which
//   the printer shows or sounds anything, so the printer has no identify
//   actions and answers none (no identify-actions-supported or -default);
//   the operation is answered, and identify-actions or message in it are
//   returned as ignored (successful-ok-ignored-or-substituted-attributes).
#pragma once

#include <pappl/pappl.h>

// True when the request is one of these and was answered here.
bool answerPrinterOperation(pappl_client_t* client);
