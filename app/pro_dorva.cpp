// The program pro_dorva: the application server. Its main block is app::RunServer; this file
// names the pieces the server is made of.
#include "app/server_main.h"

int main(int argc, char** argv) { return app::RunServer(argc, argv, app::ServerParts{}); }
