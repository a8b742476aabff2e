# Shared by scripts/demo and the end-to-end test: a scratch folder with a test CA, two
# reference listing servers on 127.0.0.1 (one over TLS) and a launcher configuration.
# Source it, then call demo_start SCRATCH KIV_SERVER [PASSWORD]; demo_stop on exit.

demo_make_certs() {
  local dir=$1
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$dir/ca.key" -out "$dir/ca.pem" -days 30 \
    -subj "/CN=Carvell Demo CA" 2>/dev/null
  openssl req -newkey rsa:2048 -nodes -keyout "$dir/server.key" -out "$dir/server.csr" -subj "/CN=localhost" 2>/dev/null
  printf "subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n" > "$dir/ext.cnf"
  openssl x509 -req -in "$dir/server.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" -CAcreateserial \
    -out "$dir/server.pem" -days 30 -extfile "$dir/ext.cnf" 2>/dev/null
  rm -f "$dir/server.csr" "$dir/ext.cnf" "$dir/ca.srl" "$dir/ca.key"
}

# Starts one server in the background; prints its port once it listens.
demo_start_server() {
  local log=$1; shift
  "$@" --port 0 > "$log" 2>&1 &
  echo $! >> "$DEMO_DIR/pids"
  for _ in $(seq 1 100); do
    if grep -q "listening on" "$log" 2>/dev/null; then
      sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$log" | head -n 1
      return 0
    fi
    sleep 0.05
  done
  echo "demo: the listing server did not start; see $log" >&2
  return 1
}

demo_start() {
  DEMO_DIR=$1
  local server=$2 password=${3:-}
  local art
  art="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/tools/kiv_server/demo"
  mkdir -p "$DEMO_DIR"
  : > "$DEMO_DIR/pids"
  demo_make_certs "$DEMO_DIR"
  DEMO_PORT_PLAIN=$(demo_start_server "$DEMO_DIR/harbour.log" "$server" --name "Harbour" \
    --description "A quiet harbour town by the northern sea. New players welcome; events every Friday." \
    --news "Season 3 starts soon" --icon "$art/harbour.png" --players 12 --max-players 32 --netver "1.4.2")
  DEMO_PORT_TLS=$(demo_start_server "$DEMO_DIR/citadel.log" "$server" --name "Citadel" \
    --description "The citadel on the hill. Hardcore rules, accounts required." \
    --icon "$art/citadel.png" --players 3 --max-players 64 --netver "1.4.2" \
    --tls-cert "$DEMO_DIR/server.pem" --tls-key "$DEMO_DIR/server.key")
  cat > "$DEMO_DIR/launcher.config.json" <<JSON
{
    "directories": {"game": {"path": ""}, "steam": {"path": ""}},
    "servers": [
        {"name": "Harbour", "ip": "127.0.0.1", "port": "$DEMO_PORT_PLAIN",
         "account": {"username": "demo", "password": "$password"}},
        {"name": "Citadel (TLS)", "ip": "127.0.0.1", "port": "$DEMO_PORT_TLS",
         "account": {"username": "demo", "password": ""}}
    ],
    "settings": {"fullscreen": false, "skip_intro": true},
    "version": "1.0.0"
}
JSON
  export SSL_CERT_FILE="$DEMO_DIR/ca.pem"
}

demo_stop() {
  if [ -n "${DEMO_DIR:-}" ] && [ -f "$DEMO_DIR/pids" ]; then
    while read -r pid; do kill "$pid" 2>/dev/null || true; done < "$DEMO_DIR/pids"
    rm -f "$DEMO_DIR/pids"
  fi
}
