# Bash completion for qvm4mux. The option names come from the program's own --help, so that they stay
# in step with it; the values of the options that take a fixed set are listed here.
_qvm4mux() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]} options
    if [[ ${COMP_WORDS[1]} == dump ]]; then
        options="--full --json --help"
    elif [[ ${COMP_WORDS[1]} == recover ]]; then
        [[ $prev == --type ]] && { mapfile -t COMPREPLY < <(compgen -W "3gpp psp mp4 ipod xavcs 360" -- "$cur"); return; }
        [[ $prev == --side-file ]] && { mapfile -t COMPREPLY < <(compgen -f -- "$cur"); return; }
        options="--side-file --type --json --help"
    else
        case $prev in
            --type) mapfile -t COMPREPLY < <(compgen -W "3gpp psp mp4 ipod xavcs 360" -- "$cur"); return ;;
            --rotation) mapfile -t COMPREPLY < <(compgen -W "0 90 180 270" -- "$cur"); return ;;
            --interleave) mapfile -t COMPREPLY < <(compgen -W "0 1 2" -- "$cur"); return ;;
            --tag)
                compopt -o nospace 2>/dev/null
                mapfile -t COMPREPLY < <(compgen -W "title= artist= album= year= genre= comment= track=" -- "$cur")
                return ;;
            --fps | --expected-duration | --description | --date | --video-bitrate | --audio-bitrate | \
                --spherical | --spatial-audio | --video | --audio | --language | --creation-time) return ;;
        esac
        options=$("${COMP_WORDS[0]}" --help 2>/dev/null | grep -oE -- '(^|[ ,])--?[a-zA-Z0-9][a-zA-Z0-9-]*' |
            tr -d ' ,' | sort -u)
        ((COMP_CWORD == 1)) && options+=" dump recover probe"
    fi
    if [[ $cur == -* || ($COMP_CWORD -eq 1 && (dump == "$cur"* || recover == "$cur"* || probe == "$cur"*)) ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
    else
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
    fi
}
complete -o filenames -F _qvm4mux qvm4mux
