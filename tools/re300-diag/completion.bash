# bash completion for re300-diag                              -*- shell-script -*-

_re300_diag_requests()
{
    # The allowlisted request names, from the program itself.
    re300-diag list 2>/dev/null | while read -r pid request response; do
        [[ $request == "(no" ]] && printf '%s\n' "$pid" || printf '%s\n' "$request"
    done
}

_re300_diag()
{
    local cur prev words cword
    _init_completion || return

    if ((cword == 1)); then
        COMPREPLY=($(compgen -W 'list read info' -- "$cur"))
        return
    fi

    local subcommand=${words[1]}
    if [[ $prev == -config || $prev == --config ]]; then
        _filedir '@(yaml|yml)'
        return
    fi

    case $subcommand in
        list)
            COMPREPLY=($(compgen -W '-json' -- "$cur"))
            return
            ;;
        info)
            COMPREPLY=($(compgen -W '-config -json' -- "$cur"))
            return
            ;;
        read)
            # Flags come before the request; after it, FIELD=VALUE pairs.
            local i target=
            for ((i = 2; i < cword; i++)); do
                case ${words[i]} in
                    -config | --config) ((i++)) ;;
                    -*) ;;
                    *) target=${words[i]}; break ;;
                esac
            done
            if [[ -z $target ]]; then
                if [[ $cur == -* ]]; then
                    COMPREPLY=($(compgen -W '-config -json' -- "$cur"))
                else
                    COMPREPLY=($(compgen -W '$(_re300_diag_requests)' -- "$cur"))
                fi
            fi
            return
            ;;
    esac
} &&
    complete -F _re300_diag re300-diag

# ex: filetype=sh
