#include "app/web/web_pages.h"

std::string gFileDirectoryOption;

bool addPrinterWithoutDiscovery(pappl_client_t* client, void*) {
  if (!papplClientHTMLAuthorize(client)) return true;
  if (!papplClientRespond(client, HTTP_STATUS_OK, nullptr, "text/html", 0, 0)) return false;
  auto text = [client](const char* key) { return papplClientGetLocString(client, key); };
  papplClientHTMLHeader(client, "Add Printer", 0);
  papplClientHTMLPrintf(client,
                        "<div class=\"row\"><div class=\"col-12\"><h1 class=\"title\">%s</h1><p>%s</p><p>%s</p><pre>"
                        "zebu-printer-app add -d NAME -v socket://ADDRESS -m zebu_lp5200\n"
                        "zebu-printer-app add -d NAME -v usb://... -m zebu_lp5200\n"
                        "zebu-printer-app add -d NAME -v file:///DIRECTORY -m zebu_lp5200</pre><p>",
                        text("Add Printer"),
                        text("Printers on the network cannot be discovered here: no avahi daemon is running."),
                        text("Add a printer from the command line, for a network printer, a USB printer or a directory "
                             "that receives the jobs as files:"));
  if (gFileDirectoryOption.empty()) {
    papplClientHTMLEscape(client,
                          text("This server makes no directory printers (file://): start it with "
                               "-o file-directory=DIRECTORY to allow them inside that directory."),
                          0);
  } else {
    char line[2048];
    papplLocFormatString(papplClientGetLoc(client), line, sizeof line,
                         "A directory printer (file://) must lie inside %s, the directory the server's "
                         "file-directory option names.",
                         gFileDirectoryOption.c_str());
    papplClientHTMLEscape(client, line, 0);
  }
  papplClientHTMLPuts(client, "</p></div></div>\n");
  papplClientHTMLFooter(client);
  return true;
}

std::string footerHtml(bool passwordFile) {
  return std::string("<style>div.footer{height:auto}</style>") + kFooterHtml + "<br>" +
         (passwordFile ? kAdminSignInWithPasswords : kAdminSignInWithoutPasswords);
}
