#!/bin/bash
# The completion offers the options that relay-sweep would still read, and
# nothing once it would have stopped reading them.
#   bash completion_test.sh relay-sweep.bash-completion
set -u

completion=$1
loader=${BASH_COMPLETION:-/usr/share/bash-completion/bash_completion}
if [ ! -r "$loader" ]; then
    echo "SKIP: bash-completion is not installed ($loader)"
    exit 77
fi
# bash-completion expects an interactive shell's settings.
shopt -s extglob progcomp
# shellcheck disable=SC1090
source "$loader"
# shellcheck disable=SC1090
source "$completion"

failures=0

# complete LINE EXPECTED: completes at the end of LINE, splitting it into
# words as bash does with its default word breaks (blanks, and "=" as a word
# of its own), and compares the offers, joined by blanks, with EXPECTED.
complete_line() {
    local line=$1 expected=$2
    COMP_LINE=$line
    COMP_POINT=${#line}
    local spaced=${line//=/ = }
    read -ra COMP_WORDS <<<"$spaced"
    [[ $line == *' ' ]] && COMP_WORDS+=('')
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _relay_sweep relay-sweep "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    local got="${COMPREPLY[*]}"
    if [[ $got != "$expected" ]]; then
        echo "FAIL: '$line' offers '$got', expected '$expected'"
        failures=$((failures + 1))
    fi
}

complete_line 'relay-sweep ' '-d -h -metrics-file -t'
complete_line 'relay-sweep -' '-d -h -metrics-file -t'
complete_line 'relay-sweep -d' '-d'
complete_line 'relay-sweep --' '--d --help --metrics-file --t'
complete_line 'relay-sweep --h' '--help'
complete_line 'relay-sweep -m' '-metrics-file'
complete_line 'relay-sweep -t 3 -' '-d -h -metrics-file -t'
complete_line 'relay-sweep -d -t=3 ' '-d -h -metrics-file -t'
# The hours of -t: nothing to offer, not even file names.
complete_line 'relay-sweep -t ' ''
complete_line 'relay-sweep --t ' ''
complete_line 'relay-sweep -t=' ''
# -t takes the next word whatever it is, so -d here is its value.
complete_line 'relay-sweep -t -d ' '-d -h -metrics-file -t'
# The path of -metrics-file: file names, in a directory made for the test.
scratch=$(mktemp -d) || exit 1
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/sub"
: >"$scratch/relay-sweep.prom"
: >"$scratch/sub/inner.prom"
cd "$scratch" || exit 1
complete_line 'relay-sweep -metrics-file ' 'relay-sweep.prom sub'
complete_line 'relay-sweep -d --metrics-file r' 'relay-sweep.prom'
complete_line 'relay-sweep -metrics-file sub/' 'sub/inner.prom'
complete_line 'relay-sweep -metrics-file=' 'relay-sweep.prom sub'
complete_line 'relay-sweep --metrics-file=s' 'sub'
complete_line 'relay-sweep -metrics-file -t ' '-d -h -metrics-file -t'
complete_line 'relay-sweep -metrics-file x -' '-d -h -metrics-file -t'
complete_line 'relay-sweep -d=' 'true false'
complete_line 'relay-sweep --d=f' 'false'
# Reading stops at a word that is no option, at a lone dash and after "--":
# whatever follows them is ignored, so nothing is offered.
complete_line 'relay-sweep 3 -' ''
complete_line 'relay-sweep -d false -' ''
complete_line 'relay-sweep - -' ''
complete_line 'relay-sweep -- -' ''

# Where "=" does not break words, bash replaces the whole word.
COMP_WORDBREAKS=${COMP_WORDBREAKS//=/}
COMP_LINE='relay-sweep -d=t'
COMP_POINT=${#COMP_LINE}
COMP_WORDS=(relay-sweep -d=t)
COMP_CWORD=1
COMPREPLY=()
_relay_sweep relay-sweep -d=t relay-sweep
if [[ "${COMPREPLY[*]}" != '-d=true' ]]; then
    echo "FAIL: '-d=t' without \"=\" as a word break offers '${COMPREPLY[*]}', expected '-d=true'"
    failures=$((failures + 1))
fi

COMP_LINE='relay-sweep --metrics-file=r'
COMP_POINT=${#COMP_LINE}
COMP_WORDS=(relay-sweep --metrics-file=r)
COMP_CWORD=1
COMPREPLY=()
_relay_sweep relay-sweep --metrics-file=r relay-sweep
if [[ "${COMPREPLY[*]}" != '--metrics-file=relay-sweep.prom' ]]; then
    echo "FAIL: '--metrics-file=r' without \"=\" as a word break offers '${COMPREPLY[*]}', expected '--metrics-file=relay-sweep.prom'"
    failures=$((failures + 1))
fi

if ((failures > 0)); then
    echo "$failures completion case(s) failed"
    exit 1
fi
echo "all completion cases passed"
