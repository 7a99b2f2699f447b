package server

// Server answers requests on one port.
type Server struct {
	Port int
}

// ListenAndServe starts accepting connections.
func (s *Server) ListenAndServe() error {
	return nil
}
