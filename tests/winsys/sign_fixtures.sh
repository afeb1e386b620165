#!/bin/sh
# Signs copies of the programs for the publisher check's test, with two throw-away certificates
# made here and now: one for the publisher the test names and one for another subject. The test
# trusts both, in the Wine prefix it runs in, for as long as it runs.
#   sign_fixtures.sh OUTPUT_FOLDER PROGRAM INSTALLER DEMO_INSTALLER
# gives signed-by-publisher.exe, signed-by-other.exe and unsigned.exe of PROGRAM, and the same
# with "installer-" in front of INSTALLER and with "demo-" in front of DEMO_INSTALLER.
set -eu
out=$1
shift
rm -rf "$out"
mkdir -p "$out"
cd "$out"
sign() { # PREFIX FILE
    for who in publisher other; do
        osslsigncode sign -certs "$who.pem" -key "$who.key" -h sha256 \
            -in "$2" -out "${1}signed-by-$who.exe" >/dev/null
    done
    cp "$2" "${1}unsigned.exe"
}
for who in publisher other; do
    openssl req -x509 -utf8 -newkey rsa:2048 -nodes -days 2 -sha256 \
        -keyout "$who.key" -out "$who.pem" \
        -subj "/C=JP/O=ルミボックス/CN=Lumivox Test $who" \
        -addext "basicConstraints=critical,CA:FALSE" \
        -addext "keyUsage=critical,digitalSignature" \
        -addext "extendedKeyUsage=codeSigning" 2>/dev/null
    openssl x509 -in "$who.pem" -outform DER -out "$who.cer"
done
sign "" "$1"
sign installer- "$2"
sign demo- "$3"
rm -f publisher.key other.key
