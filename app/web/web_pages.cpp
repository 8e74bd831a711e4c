#include "app/web/web_pages.h"

namespace {

bool addPrinterWithoutDiscovery(pappl_client_t* client, void* data) {
  const std::string& fileDirectory = *static_cast<const std::string*>(data);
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
  if (fileDirectory.empty()) {
    papplClientHTMLEscape(client,
                          text("This server makes no directory printers (file://): start it with "
                               "-o file-directory=DIRECTORY to allow them inside that directory."),
                          0);
  } else {
    char line[2048];
    papplLocFormatString(papplClientGetLoc(client), line, sizeof line,
                         "A directory printer (file://) must lie inside %s, the directory the server's "
                         "file-directory option names.",
                         fileDirectory.c_str());
    papplClientHTMLEscape(client, line, 0);
  }
  papplClientHTMLPuts(client, "</p></div></div>\n");
  papplClientHTMLFooter(client);
  return true;
}

}  // namespace

void addPrinterPageWithoutDiscovery(pappl_system_t* system, const std::string& fileDirectory) {
  static std::string directory;  // the callback's, for the system's life
  directory = fileDirectory;
  papplSystemAddResourceCallback(system, "/addprinter", "text/html", addPrinterWithoutDiscovery, &directory);
}

void setFooter(pappl_system_t* system, bool passwordFile) {
  // The whole footer is one key of the strings files. PAPPL's style sheet
  // gives the footer one line's height; the second line needs it to grow.
  const std::string html = std::string("<style>div.footer{height:auto}</style>") + kFooterHtml + "<br>" +
                           (passwordFile ? kAdminSignInWithPasswords : kAdminSignInWithoutPasswords);
  papplSystemSetFooterHTML(system, html.c_str());
}
