# Sourced by the shell benchmarks: `client_switches ROOT` prints the engine switches the client
# gives itself (the window table's browser arguments, each once, and one renderer for all
# windows), so that the bare program they compare against runs with the same.
client_switches() { # root of the checkout
  python3 -c 'import json, sys
words = []
for w in json.load(open(sys.argv[1]))["app"]["windows"]:
    for a in w.get("additionalBrowserArgs", "").split():
        if a not in words: words.append(a)
print(" ".join(words + ["--process-per-site"]))' "$1/config/app.json"
}
