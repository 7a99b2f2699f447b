// A server of three steps.

void Server::accept() {}

void Server::serve() {}
