#!/usr/bin/env bash
# Runs the WinHTTP transport's tests under Wine against loopback servers: a test CA made
# here (openssl) signs a certificate for "localhost" (Wine matches DNS names only). The
# untrusted cases run first, in a process of their own, before the CA is trusted.
# usage: run_winhttp_test.sh WINE_RUN TEST_EXE
set -euo pipefail
wine_run=$1 exe=$2
here=$(cd "$(dirname "$0")" && pwd)
dir=$(mktemp -d)
server=
cleanup() {
  if [[ -n $server ]]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  rm -rf "$dir"
}
trap cleanup EXIT

openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Veltrik WinHTTP test CA" \
  -keyout "$dir/ca.key" -out "$dir/ca.pem" -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/CN=localhost" -keyout "$dir/server.key" -out "$dir/server.csr" 2>/dev/null
printf 'subjectAltName=DNS:localhost\nextendedKeyUsage=serverAuth\n' >"$dir/ext"
openssl x509 -req -in "$dir/server.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" -CAcreateserial -days 2 \
  -extfile "$dir/ext" -out "$dir/server.pem" 2>/dev/null

python3 "$here/loopback_server.py" "$dir/server.pem" "$dir/server.key" "$dir/ports" &
server=$!
# The server writes its ports once both listen.
while [[ ! -f $dir/ports ]]; do
  kill -0 "$server" || { echo "the loopback server did not start" >&2; exit 1; }
  sleep 0.05
done
read -r https_port http_port <"$dir/ports"
# A port nothing listens on, for the refused connection.
closed_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
export VL_HTTPS_PORT=$https_port VL_HTTP_PORT=$http_port VL_CLOSED_PORT=$closed_port
export VL_TEST_CA_HEX=$(openssl x509 -in "$dir/ca.pem" -outform DER | od -An -v -tx1 | tr -d ' \n')

# The exe adds the CA to the user's Root store for the trusted run and removes it after.
"$wine_run" "$exe" --gtest_filter='Untrusted*:Refused*:ProxyPlan*'
VL_TRUST_TEST_CA=1 "$wine_run" "$exe" --gtest_filter='Trusted*'
