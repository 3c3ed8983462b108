# bash completion for findra

_findra()
{
    local cur prev
    COMPREPLY=()
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD - 1]}

    case $prev in
        --runner)
            local ids
            ids=$(findra --list-runners --json 2>/dev/null | sed -n 's/^{.*"id":"\([^"]*\)".*/\1/p')
            COMPREPLY=($(compgen -W "$ids" -- "$cur"))
            return
            ;;
        --run | --action | --timeout | --suggest)
            return
            ;;
    esac

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '-i --interactive --runner --json --run --action --timeout
            --list-runners --history --suggest -h --help --version' -- "$cur"))
    fi
}

complete -F _findra findra
