// The PAPPL system of the application, put together from the rooms: made
// from the standard server options, with its listeners, spool and state,
// log, access rules, driver, document filters and web pages.
#pragma once

#include <pappl/pappl.h>

// A pappl_ml_system_cb_t: the server options it honours are those
// service/server_options.h reads.
pappl_system_t* createAppSystem(int numOptions, cups_option_t* options, void* data);
