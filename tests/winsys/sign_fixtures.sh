#!/bin/sh
# Signs copies of a fixture program for the publisher check's test, with two throw-away
# certificates made here and now: one for the publisher the test names and one for another
# subject. The test trusts both, in the Wine prefix it runs in, for as long as it runs.
#   sign_fixtures.sh OUTPUT_FOLDER PROGRAM INSTALLER
# gives signed-by-publisher.exe, signed-by-other.exe and unsigned.exe of PROGRAM, and the same
# with "installer-" in front of INSTALLER.
set -eu
out=$1
program=$2
installer=$3
rm -rf "$out"
mkdir -p "$out"
cd "$out"
for who in publisher other; do
    openssl req -x509 -utf8 -newkey rsa:2048 -nodes -days 2 -sha256 \
        -keyout "$who.key" -out "$who.pem" \
        -subj "/C=JP/O=ルミボックス/CN=Lumivox Test $who" \
        -addext "basicConstraints=critical,CA:FALSE" \
        -addext "keyUsage=critical,digitalSignature" \
        -addext "extendedKeyUsage=codeSigning" 2>/dev/null
    openssl x509 -in "$who.pem" -outform DER -out "$who.cer"
    osslsigncode sign -certs "$who.pem" -key "$who.key" -h sha256 \
        -in "$program" -out "signed-by-$who.exe" >/dev/null
    osslsigncode sign -certs "$who.pem" -key "$who.key" -h sha256 \
        -in "$installer" -out "installer-signed-by-$who.exe" >/dev/null
done
cp "$program" unsigned.exe
cp "$installer" installer-unsigned.exe
rm -f publisher.key other.key
